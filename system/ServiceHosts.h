// Host names written into the factory configuration, and fixed service hosts.
#ifndef SYSTEM_SERVICEHOSTS_H
#define SYSTEM_SERVICEHOSTS_H

#define R7_DEFAULT_TIME_SERVER_1 "0.pool.ntp.org"
#define R7_DEFAULT_TIME_SERVER_2 "1.pool.ntp.org"
#define R7_AUTOUPDATE_HOST "update.signservices.example"
#define R7_DIAGNOSTICS_HOST "diagnostics.signservices.example"
#define R7_CONTENT_HOST "content.signservices.example"
// The maker's standards host: the discovery scope, the contract namespace
// and the namespaces of the schedule, zones and alert-schedule documents
// (gsoapgenerated/SoapNamespaces.h) are URIs on it; tools/discover.py reads
// it from here.
#define R7_STANDARDS_HOST "standards.ledsign.example"
// The dynamic-DNS update service (also the Host line of its requests) and
// the page that reports the controller's public address.
#define R7_DYNDNS_UPDATE_HOST "members.dynamicdns.example"
#define R7_IP_CHECK_HOST "checkip.dynamicdns.example"

// The authorization value the web clients carry before a session hands them
// one, and again at every session restart (base64 of 20 bytes); the services
// accept it to open a session.
#define R7_DEFAULT_SESSION_TOKEN "zseD6I+WR92qV6dxrPBdm9TKCq8="

#endif
