// The factory "CONFIG.XML" as the controller writes it, for the tests that
// judge a factory configuration.
#ifndef TESTS_SYSTEM_FACTORYCONFIGGOLDEN_H
#define TESTS_SYSTEM_FACTORYCONFIGGOLDEN_H

#include <string>

#include "system/ServiceHosts.h"

// The factory text, line by line as the configuration's factory writer
// lays it out (CR LF line ends, no declaration, no line end after </CFG>).
inline std::string FactoryGolden()
{
    std::string s;
    s += "<CFG type=\"64x256RGB16M.NMQ.R8\" mid=\"KW9026817.RBF\" ds=\"Varnholt Display\" gamma=\"2.50\" "
         "logmax=\"100000\" tph=\"65\" tpl=\"55\" ldl=\"6\" hdl=\"100\" mode=\"0\" rfr=\"60\" bseq=\"ON\" "
         "mod=\"16X16\" fc=\"1\" loglevel=\"0xFF\" to=\"0\">\r\n";
    s += "<ADDR sw=\"0\" ertd=\"1\" ip=\"172.16.192.25\" msk=\"255.255.0.0\" gtw=\"0.0.0.0\" ping=\"ON\" "
         "http=\"OFF\" dhcp=\"\" hto=\"120\" hpl=\"51000\" hph=\"53000\"></ADDR>\r\n";
    s += "<DNS pri=\"0.0.0.0\" sec=\"0.0.0.0\"></DNS>\r\n";
    s += "<PORT type=\"DIRECT\" num=\"1\" protocol=\"K27\" baud=\"115200\"/>\r\n";
    s += "<PORT type=\"DIRECT\" num=\"2\" protocol=\"RTD\" baud=\"19200\"/>\r\n";
    s += "<PORT type=\"TCPIP\" num=\"3001\"  protocol=\"K27\"/>\r\n";
    s += "<PORT type=\"UDPIP\" num=\"3002\"  protocol=\"RTD\"/>\r\n";
    s += "<TIME dst=\"1\" zn=\"-360\" clk=\"1\"></TIME>\r\n";
    s += std::string("<NTP pri=\"") + R7_DEFAULT_TIME_SERVER_1 + "\" sec=\"" + R7_DEFAULT_TIME_SERVER_2 +
         "\" freq=\"1440\" client=\"ON\"></NTP>\r\n";
    s += std::string("<AUC url=\"http://") + R7_AUTOUPDATE_HOST +
         "/httphandler/service.ashx\" client=\"ON\"></AUC>\r\n";
    s += std::string("<DSC url=\"http://") + R7_DIAGNOSTICS_HOST +
         "/R7Service/Diagnostics.qorx\" client=\"ON\" cmp=\"9\"></DSC>\r\n";
    s += std::string("<ORV url=\"http://") + R7_CONTENT_HOST +
         "/embeddedplayerservice/playerservice.ashx\" client=\"ON\" cmp=\"9\"></ORV>\r\n";
    s += std::string("<ORP url=\"http://") + R7_CONTENT_HOST + "/poll.ashx\" client=\"ON\"></ORP>\r\n";
    s += "<ENET spd=\"AUTO\" dplx=\"AUTO\"></ENET>\r\n";
    s += "<SCRTY user=\"Admin\" pswrd=\"\" auth=\"OFF\"></SCRTY>\r\n";
    s += "<DIM ld=\"OFF\"></DIM>\r\n";
    s += "<ORVN retrydur=\"120\" pi=\"30\"></ORVN>\r\n";
    s += "</CFG>";
    return s;
}

#endif
