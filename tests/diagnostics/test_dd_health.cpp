// The display-health evaluator over the display-driver database, in virtual
// time: counters written into the areas as the serial diagnostics store
// them, graded into levels and logged as type-21 lines in LOG.XML.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "diagnostics/CNotifications.h"
#include "system/CConfig.h"
#include "system/CLogManager.h"
#include "tests/diagnostics/HealthLog.h"
#include "tests/system/SystemTestEnv.h"

namespace {

using health_test::Count;
using health_test::Log;

void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// One face of two drivers of 32 x 32 pixels: one MLC and four modules each,
// every counter valid (0) and every driver and MLC running for 100 s.
struct Sign {
    CConfig config;
    CNotifications db;
    Sign()
    {
        memset(config.m_Wexo, 0, sizeof config.m_Wexo);
        uint8_t* sign = config.GetWexoSignConfig()->bytes;
        put16(sign + WEXO_SIGN_FACECOUNT, 1);
        put16(sign + WEXO_SIGN_DDCOUNT, 2);
        for (unsigned d = 0; d < 2; ++d) {
            uint8_t* b = sign + WEXO_SIGN_DDRECORDS + d * WEXO_DD_RECORD_SIZE;
            put16(b + WEXO_DD_H, 32);
            put16(b + WEXO_DD_W, 32);
            b[WEXO_DD_ROWH] = 32;
            put16(b + WEXO_DD_COLW, 32);
        }
        db.CreateDatabase(config.GetWexoSignConfig(), 16, 16);
        db.Init();
        for (unsigned d = 0; d < 2; ++d) {
            for (uint16_t item : {26, 30, 32})
                Set32(d, 0, 0, 1, item, 0);
            for (uint16_t item : {26, 28, 30})
                Set32(d, 0, 1, 1, item, 0);
            Set32(d, 0, 0, 1, 4, 100);
            Set32(d, 0, 1, 1, 4, 100);
            for (unsigned m = 0; m < 4; ++m) {
                Set32(d, m, 2, 2, 10, 0);
                Set32(d, m, 2, 2, 2, 0);
            }
        }
    }
    uint8_t* At(unsigned dd, unsigned index, uint8_t type, uint8_t group, uint16_t item)
    {
        uint8_t* at = static_cast<CDiagDatabase&>(db).GetDataBaseMemory(dd, index, type, group, item, nullptr, nullptr,
                                                                        nullptr, nullptr);
        EXPECT_NE(nullptr, at);
        return at;
    }
    void Set32(unsigned dd, unsigned index, uint8_t type, uint8_t group, uint16_t item, uint32_t v)
    {
        uint8_t* at = At(dd, index, type, group, item);
        put16(at, static_cast<uint16_t>(v >> 16));
        put16(at + 2, static_cast<uint16_t>(v));
    }
    void Set16(unsigned dd, unsigned index, uint8_t type, uint8_t group, uint16_t item, uint16_t v)
    {
        put16(At(dd, index, type, group, item), v);
    }
};

}  // namespace

TEST(DdHealth, DetectorsGradeChangesAndLogTheirLines)
{
    struct Case {
        const char* name;
        std::function<void(Sign&)> change;   // between the baseline and the evaluation
        std::function<uint32_t(Sign&)> run;  // the detector (or the whole evaluation)
        uint32_t level;
        std::vector<std::string> lines;  // expected in LOG.XML, each once
        std::vector<std::string> absent;
    } cases[] = {
        {"nothing changed", [](Sign&) {}, [](Sign& s) { return s.db.GetDisplayHealth(); }, 1, {}, {"n="}},
        {"display-data error with counter 3",
         [](Sign& s) {
             s.Set32(0, 0, 0, 1, 26, 1);
             s.Set32(0, 0, 0, 1, 32, 5);
         },
         [](Sign& s) { return s.db.GetDDDisplayDataViolation(); }, 8, {"DDDDE,n=0,d1=1,d2=0,d3=5,l=8"}, {}},
        {"display-data error without counter 3", [](Sign& s) { s.Set32(0, 0, 0, 1, 26, 1); },
         [](Sign& s) { return s.db.GetDDDisplayDataViolation(); }, 1, {}, {"DDDDE"}},
        {"over-temperature on", [](Sign& s) { s.Set16(1, 3, 2, 1, 3, 8); },
         [](Sign& s) { return s.db.GetModOverTempViolation(); }, 8, {"MOTE,n=3,d=8,l=8"}, {}},
        {"two drivers restart", [](Sign& s) {
             s.Set32(0, 0, 0, 1, 4, 5);
             s.Set32(1, 0, 0, 1, 4, 5);
         },
         [](Sign& s) { return s.db.GetDDResetViolation(true); }, 6, {"DDRV dev=0,num=1", "DDRV dev=1,num=1"}, {}},
        {"four MLC restarts between evaluations", [](Sign&) {},
         [](Sign& s) {
             for (uint32_t t = 4; t > 0; --t) {  // each 12-tick call sees one restart
                 s.Set32(0, 0, 1, 1, 4, t);
                 s.Set32(0, 0, 1, 1, 4, t);
                 s.db.GetMLCResetViolation(false);
                 s.Set32(0, 0, 1, 1, 4, 100);
                 s.db.GetMLCResetViolation(false);
             }
             return s.db.GetDisplayHealth();
         },
         8, {"MLCRV dev=0,num=4"}, {}},
        {"two drivers all unset",
         [](Sign& s) {
             for (unsigned d = 0; d < 2; ++d)
                 for (uint16_t item : {26, 30, 32})
                     s.Set32(d, 0, 0, 1, item, 0xFFFFFFFF);
         },
         [](Sign& s) { return s.db.GetDDDiagnosticDataViolation(); }, 8, {"DD diag data violation 1"},
         {"DD diag data violation 0"}},
        {"module display-data errors", [](Sign& s) { s.Set32(0, 2, 2, 2, 10, 2); },
         [](Sign& s) { return s.db.GetModDisplayDataViolation(); }, 8, {"MDDE,n=2,d=2,l=8"}, {}},
        {"communication errors", [](Sign& s) { s.db.SetCommErr(1, false, false); },
         [](Sign& s) { return s.db.GetDDCommunicationViolation(); }, 8, {"DDCV,n=1,d=1,l=8"}, {}},
    };
    for (const Case& c : cases) {
        FreshBoard();
        uint32_t level = 0;
        std::string log;
        RunInKernel([&] {
            g_Log.SetLogLevel(255);
            g_Log.SetMaxLogSize(100000);
            Sign s;
            s.db.SetDBReady();  // the histories from the first complete data
            s.db.m_bLoggingOn = 1;
            c.change(s);
            level = c.run(s);
            log = Log();
        });
        EXPECT_EQ(c.level, level) << c.name;
        for (const std::string& line : c.lines)
            EXPECT_EQ(1u, Count(log, line)) << c.name << ": " << line << "\n" << log;
        for (const std::string& line : c.absent)
            EXPECT_EQ(0u, Count(log, line)) << c.name << ": " << line;
        if (!log.empty()) {
            EXPECT_TRUE(XmlWellFormed(log + "</LOG>")) << c.name << "\n" << log;  // the flash copy stays open while entries come
        }
    }
}

TEST(DdHealth, OverTemperatureOffHistoryAndEvaluationSwitches)
{
    RunInKernel([&] {
        Sign s;
        s.db.SetDBReady();
        s.db.m_bLoggingOn = 1;
        // The bit going off grades 8 with 65528 as the difference.
        s.Set16(0, 1, 2, 1, 3, 8);
        EXPECT_EQ(8u, s.db.GetModOverTempViolation());
        s.Set16(0, 1, 2, 1, 3, 0);
        EXPECT_EQ(8u, s.db.GetModOverTempViolation());
        EXPECT_EQ(1u, s.db.GetModOverTempViolation());
        // A counter change without counter 3 still becomes the history.
        s.Set32(1, 0, 1, 1, 26, 7);
        EXPECT_EQ(1u, s.db.GetMLCDisplayDataViolation());
        s.Set32(1, 0, 1, 1, 30, 1);
        EXPECT_EQ(1u, s.db.GetMLCDisplayDataViolation());  // d1 is 0 now
        // The health: worst flag with 8, the stored value while automatic
        // evaluation is off.
        s.Set32(0, 0, 2, 2, 2, 3);
        EXPECT_EQ(8u, s.db.GetDisplayHealth());
        EXPECT_EQ(1, s.db.m_DisplayStatus.m_bWorstHealth);
        s.db.m_bAutomaticEvaluation = 0;
        s.db.m_DisplayStatus.m_nHealthLevel = 5;
        s.Set32(0, 0, 2, 2, 2, 9);
        EXPECT_EQ(5u, s.db.GetDisplayHealth());
        EXPECT_EQ(1, s.db.m_DisplayStatus.m_bWorstHealth);
        s.db.m_bAutomaticEvaluation = 1;
        EXPECT_EQ(8u, s.db.GetDisplayHealth());  // the change waited
        EXPECT_EQ(1u, s.db.GetDisplayHealth());
        EXPECT_EQ(0, s.db.m_DisplayStatus.m_bWorstHealth);
        // SetDBReady a second time does nothing: the change stays for the detector.
        s.Set32(0, 3, 2, 2, 10, 1);
        s.db.SetDBReady();
        EXPECT_EQ(8u, s.db.GetModDisplayDataViolation());
        // Module-link mode: the display-driver detectors do not apply.
        s.db.m_bModuleLink = 1;
        EXPECT_EQ(0u, s.db.GetDDCommunicationViolation());
        EXPECT_EQ(0u, s.db.GetDDResetViolation(true));
        s.db.m_bModuleLink = 0;
    });
}

TEST(DdHealth, DisplayTemperatureFromValidModules)
{
    RunInKernel([&] {
        Sign s;
        for (unsigned d = 0; d < 2; ++d)
            for (unsigned m = 0; m < 4; ++m)
                s.Set16(d, m, 2, 1, 4, 0x7F7F);
        s.db.m_nDisplayTemperature = 77;
        s.db.GetDisplayTemp();
        EXPECT_EQ(77, s.db.m_nDisplayTemperature);  // no reading: kept
        s.Set16(0, 0, 2, 1, 4, 20);
        s.Set16(1, 3, 2, 1, 4, 31);
        s.db.GetDisplayTemp();
        EXPECT_EQ(25 * 9 / 5 + 32, s.db.m_nDisplayTemperature);
    });
}
