// Host names written into the factory configuration.
#ifndef SYSTEM_SERVICEHOSTS_H
#define SYSTEM_SERVICEHOSTS_H

#define R7_DEFAULT_TIME_SERVER_1 "0.pool.ntp.org"
#define R7_DEFAULT_TIME_SERVER_2 "1.pool.ntp.org"
#define R7_AUTOUPDATE_HOST "update.signservices.example"
#define R7_DIAGNOSTICS_HOST "diagnostics.signservices.example"
#define R7_CONTENT_HOST "content.signservices.example"

#endif
