// The display-health evaluator over the module-link database, in virtual
// time: the database filled with reply records as the module-link
// application hands them over, counter changes graded into levels and
// logged as type-21 lines in LOG.XML.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "diagnostics/CNotifications.h"
#include "system/CLogManager.h"
#include "tests/diagnostics/HealthLog.h"
#include "tests/diagnostics/MlcImage.h"
#include "tests/system/SystemTestEnv.h"

namespace {

using health_test::Count;
using health_test::Log;
using mlc_test::Reply;  // item i of a reply at record word 12 + i

void Put32(Diagnostic_Packet_Rx& r, unsigned item, uint32_t v)
{
    r.words[12 + item] = uint16_t(v >> 16);
    r.words[12 + item + 1] = uint16_t(v);
}

const uint32_t kUnset = 0xFFFFFFFFu;

// Port 0: MLC 0 with two modules on output 0, MLC 1 with one module on
// output 2 (module positions 0, 1 and 2). Port 1: one MLC with two modules,
// or, as a secondary path, the reverse path of port 0.
struct LinkSign {
    SIGN_HEADER_CONFIG h;
    CNotifications db;
    DIAG_STATUS_CNTRS counters;
    explicit LinkSign(bool secondary = false)
    {
        memset(&h, 0xFF, sizeof h);
        memset(&counters, 0, sizeof counters);
        h.outputs = 1;
        for (unsigned p = 0; p < 2; ++p) {
            h.ports[p].outputEnable = 1;
            h.ports[p].reverseEnable = p == 1 && secondary ? 1 : 0;
        }
        h.ports[0].mlcs = 1;
        h.ports[0].modules = 2;
        h.nodes[0].mlcs[0].outputs[0].modules = 1;
        h.nodes[0].mlcs[1].outputs[2].modules = 0;
        h.ports[1].mlcs = secondary ? 1 : 0;
        h.ports[1].modules = 1;
        h.nodes[1].mlcs[0].outputs[0].modules = 1;
        EXPECT_EQ(1, db.CCadrune4DiagnosticsDBS::CreateDatabase(&h));
        db.m_bModuleLink = 1;
        db.Init();
        // Every MLC running for 100 s with its counters at 0; every module
        // without errors and without a temperature reading.
        for (unsigned p = 0; p < 2; ++p) {
            for (unsigned m = 0; m < db.GetNumberMLCs(p) && !db.IsSecondaryPath(p); ++m)
                Mlc(p, m, {0, 0, 0, 0}, 100);
            for (unsigned position = 0; position < db.GetNumberMODs(p); ++position) {
                Module(p, position, 0, 0);
                Temperature(p, position, 0x7F7F);
            }
        }
    }
    // An MLC dynamic reply: counters 0 to 3 (items 20, 22, 28, 30) and the
    // time since reset (item 4).
    void Mlc(unsigned port, unsigned mlc, const std::vector<uint32_t>& c, uint32_t since)
    {
        Diagnostic_Packet_Rx r = Reply(port, 2, mlc, 2, 39);
        const unsigned items[4] = {20, 22, 28, 30};
        for (unsigned k = 0; k < 4; ++k)
            Put32(r, items[k], c[k]);
        Put32(r, 4, since);
        EXPECT_EQ(1, db.UpdateDatabase(r, counters));
    }
    // A module's created reply: diagnostic-data errors (item 6) and
    // display-data errors (item 14).
    void Module(unsigned port, unsigned position, uint32_t diag, uint32_t display)
    {
        Diagnostic_Packet_Rx r = Reply(port, 5, position, 4, 35);
        Put32(r, 6, diag);
        Put32(r, 14, display);
        EXPECT_EQ(1, db.UpdateDatabase(r, counters));
    }
    // A module's dynamic reply with its temperature (item 4).
    void Temperature(unsigned port, unsigned position, uint16_t celsius)
    {
        Diagnostic_Packet_Rx r = Reply(port, 5, position, 2, 31);
        r.words[12 + 4] = celsius;
        EXPECT_EQ(1, db.UpdateDatabase(r, counters));
    }
};

// Runs `body` on a fresh sign whose histories were filled by SetDBReady,
// with logging on; returns LOG.XML.
std::string OnSign(const std::function<void(LinkSign&)>& body, bool secondary = false)
{
    FreshBoard();
    std::string log;
    RunInKernel([&] {
        g_Log.SetLogLevel(255);
        g_Log.SetMaxLogSize(100000);
        LinkSign s(secondary);
        s.db.SetDBReady();
        s.db.m_bLoggingOn = 1;
        body(s);
        log = Log();
    });
    return log;
}

}  // namespace

TEST(LinkHealth, DetectorsGradeChangesAndLogTheirLines)
{
    // Increases that scale to 30 (7) and 25 (6): the scaling works in 32 bits.
    const uint32_t d7 = 9544372, d6 = 7158279;
    struct Case {
        const char* name;
        std::function<void(LinkSign&)> change;
        std::function<uint32_t(LinkSign&)> run;
        uint32_t level;
        std::vector<std::string> lines;  // expected in LOG.XML, each once
        std::vector<std::string> absent;
    } cases[] = {
        {"nothing changed", [](LinkSign&) {}, [](LinkSign& s) { return s.db.GetDisplayHealth(); }, 1, {}, {"n="}},
        {"MLC counter 1 without the others (no third-counter condition)",
         [](LinkSign& s) { s.Mlc(1, 0, {0, 1, 0, 0}, 100); },
         [](LinkSign& s) { return s.db.GetMLCDisplayDataViolation(); }, 8,
         {"MLCDDE, n=0, d1=0, d2=1, d3=0, d4=0, l=8\r\n"}, {"MLCDDE,n="}},
        {"an 8 stands against a later 7",
         [&](LinkSign& s) {
             s.Mlc(0, 0, {0, 0, 0, 2}, 100);
             s.Mlc(0, 1, {d7, 0, 0, 0}, 100);
         },
         [](LinkSign& s) { return s.db.GetMLCDisplayDataViolation(); }, 8,
         {"MLCDDE, n=0, d1=0, d2=0, d3=0, d4=2, l=8\r\n", "MLCDDE, n=1, d1=9544372, d2=0, d3=0, d4=0, l=8\r\n"},
         {}},
        {"a 7 stands against a later 6",
         [&](LinkSign& s) {
             s.Mlc(0, 1, {0, 0, d7, 0}, 100);
             s.Mlc(1, 0, {0, d6, 0, 0}, 100);
         },
         [](LinkSign& s) { return s.db.GetMLCDisplayDataViolation(); }, 7,
         {"MLCDDE, n=1, d1=0, d2=0, d3=9544372, d4=0, l=7\r\n", "MLCDDE, n=0, d1=0, d2=7158279, d3=0, d4=0, l=7\r\n"},
         {}},
        {"a lone 6", [&](LinkSign& s) { s.Mlc(0, 0, {0, 0, d6, 0}, 100); },
         [](LinkSign& s) { return s.db.GetMLCDisplayDataViolation(); }, 6,
         {"MLCDDE, n=0, d1=0, d2=0, d3=7158279, d4=0, l=6\r\n"}, {}},
        {"two MLCs restarted (time since reset 0)",
         [](LinkSign& s) {
             s.Mlc(0, 1, {0, 0, 0, 0}, 0);
             s.Mlc(1, 0, {0, 0, 0, 0}, 0);
         },
         [](LinkSign& s) { return s.db.GetMLCDiagnosticDataViolation(); }, 8, {"mlc diag violation 0\r\n"},
         {"mlc diag violation 1"}},
        {"an MLC with all four counters unset",
         [](LinkSign& s) {
             s.Mlc(0, 0, {0, 0, 0, 0}, 0);
             s.Mlc(0, 1, {kUnset, kUnset, kUnset, kUnset}, 100);
         },
         [](LinkSign& s) { return s.db.GetMLCDiagnosticDataViolation(); }, 8, {"mlc diag violation 1\r\n"},
         {"mlc diag violation 0"}},
        {"one restart, reported", [](LinkSign& s) { s.Mlc(1, 0, {0, 0, 0, 0}, 5); },
         [](LinkSign& s) { return s.db.GetMLCResetViolation(true); }, 6, {"MLCRV dev=0, num=1\r\n"}, {}},
        {"four restarts between evaluations", [](LinkSign&) {},
         [](LinkSign& s) {
             for (uint32_t t = 4; t > 0; --t) {  // each 12-tick call sees one restart
                 s.Mlc(0, 1, {0, 0, 0, 0}, t);
                 s.db.GetMLCResetViolation(false);
                 s.Mlc(0, 1, {0, 0, 0, 0}, 100);
                 s.db.GetMLCResetViolation(false);
             }
             return s.db.GetDisplayHealth();
         },
         8, {"MLCRV dev=1, num=4\r\n"}, {}},
        {"module display-data errors behind the second MLC", [](LinkSign& s) { s.Module(0, 2, 0, 2); },
         [](LinkSign& s) { return s.db.GetModDisplayDataViolation(); }, 8, {"MDDE, n=2, d=2, l=8\r\n"}, {}},
        {"module diagnostic-data errors on port 1", [](LinkSign& s) { s.Module(1, 1, 1, 0); },
         [](LinkSign& s) { return s.db.GetModDiagnosticDataViolation(); }, 8, {"MDGE, n=1, d=1, l=8\r\n"}, {}},
        {"health from a module alone", [](LinkSign& s) { s.Module(0, 0, 3, 0); },
         [](LinkSign& s) { return s.db.GetDisplayHealth(); }, 8, {"MDGE, n=0, d=3, l=8\r\n"}, {"MDDE"}},
        {"over-temperature: the status word is not served here", [](LinkSign&) {},
         [](LinkSign& s) { return s.db.GetModOverTempViolation(); }, 1, {}, {"MOTE"}},
        {"secondary path: nothing changed", [](LinkSign&) {}, [](LinkSign& s) { return s.db.GetDisplayHealth(); }, 1,
         {}, {"mlc diag"}},
    };
    for (const Case& c : cases) {
        const bool secondary = std::string(c.name).find("secondary") != std::string::npos;
        uint32_t level = 0;
        const std::string log = OnSign(
            [&](LinkSign& s) {
                c.change(s);
                level = c.run(s);
            },
            secondary);
        EXPECT_EQ(c.level, level) << c.name;
        for (const std::string& line : c.lines)
            EXPECT_EQ(1u, Count(log, line)) << c.name << ": " << line << "\n" << log;
        for (const std::string& line : c.absent)
            EXPECT_EQ(0u, Count(log, line)) << c.name << ": " << line;
        if (!log.empty()) {
            EXPECT_TRUE(XmlWellFormed(log + "</LOG>")) << c.name << "\n" << log;  // the flash copy stays open
        }
    }
}

TEST(LinkHealth, ModeHistoriesAndSkippedCounters)
{
    std::string log = OnSign([](LinkSign& s) {
        // The tables: every MLC of both ports, every module.
        EXPECT_EQ(3u, s.db.m_nLinkMLCs);
        EXPECT_EQ(5u, s.db.m_nLinkModules);
        EXPECT_EQ(nullptr, s.db.m_pDDCounters);
        // The display-driver detectors do not apply.
        s.Mlc(0, 0, {0, 0, 0, 0}, 0);
        EXPECT_EQ(0u, s.db.GetDDCommunicationViolation());
        EXPECT_EQ(0u, s.db.GetDDDiagnosticDataViolation());
        EXPECT_EQ(0u, s.db.GetDDDisplayDataViolation());
        EXPECT_EQ(0u, s.db.GetDDResetViolation(true));
        EXPECT_EQ(8u, s.db.GetDisplayHealth());
        EXPECT_EQ(1, s.db.m_DisplayStatus.m_bWorstHealth);
        s.Mlc(0, 0, {0, 0, 0, 0}, 100);
        EXPECT_EQ(1u, s.db.GetDisplayHealth());  // the restart was reported and cleared
        // All four unset: skipped, its history kept; the next valid reading
        // is compared with the last valid one.
        s.Mlc(1, 0, {kUnset, kUnset, kUnset, kUnset}, 200);
        EXPECT_EQ(1u, s.db.GetMLCDisplayDataViolation());
        EXPECT_EQ(1u, s.db.GetMLCResetViolation(true));
        s.Mlc(1, 0, {0, 0, 0, 1}, 100);
        EXPECT_EQ(8u, s.db.GetMLCDisplayDataViolation());
        EXPECT_EQ(1u, s.db.GetMLCResetViolation(true));
        // SetDBReady a second time does nothing: the change stays for the
        // detector.
        s.Module(1, 0, 0, 1);
        s.db.SetDBReady();
        EXPECT_EQ(8u, s.db.GetModDisplayDataViolation());
        // An unset module counter is skipped.
        s.Module(0, 1, kUnset, 0);
        EXPECT_EQ(1u, s.db.GetModDiagnosticDataViolation());
        s.Module(0, 1, 0, 0);
        EXPECT_EQ(1u, s.db.GetModDiagnosticDataViolation());
    });
    EXPECT_EQ(1u, Count(log, "MLCDDE, n=0, d1=0, d2=0, d3=0, d4=1, l=8\r\n")) << log;
    // A reverse path's replies reach the forward port's MLC; the secondary
    // port's own records (without data) are not walked.
    log = OnSign(
        [](LinkSign& s) {
            EXPECT_EQ(4u, s.db.m_nLinkMLCs);
            EXPECT_EQ(3u, s.db.m_nLinkModules);
            s.Mlc(1, 1, {0, 0, 1, 0}, 100);
            EXPECT_EQ(8u, s.db.GetDisplayHealth());
        },
        true);
    EXPECT_EQ(1u, Count(log, "MLCDDE, n=1, d1=0, d2=0, d3=1, d4=0, l=8\r\n")) << log;
}

TEST(LinkHealth, DisplayTemperatureFromValidModules)
{
    OnSign([](LinkSign& s) {
        s.db.m_nDisplayTemperature = 50;
        s.db.GetDisplayTemp();
        EXPECT_EQ(50, s.db.m_nDisplayTemperature);  // no reading: kept
        s.Temperature(0, 2, 20);
        s.Temperature(1, 1, 31);
        s.Temperature(0, 0, 0);  // no reading either
        s.db.GetDisplayTemp();
        EXPECT_EQ(25 * 9 / 5 + 32, s.db.m_nDisplayTemperature);
    });
}
