// The controller display's built-in screens: the boot sequence's one-line
// pages, the memory check and the registration code.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "comm/CComm.h"
#include "comm/CR7Enet.h"
#include "comm/enet/nx_ppc405_driver.h"
#include "common/cpu/interrupts.h"
#include "common/cpu/mon_calls.h"
#include "diagnostics/CNotifications.h"
#include "display/CR7Display.h"
#include "peripherals/CPeripheral.h"
#include "system/CStatusFile.h"

namespace {
const char kPart[] = "KT4806215";
// Printed as "%i.%i.%ib%i", so these values read 2.4.1b2.
const int kRevision[4] = {2, 4, 1, 2};
// 110 characters and the terminator. BootPageText, append and dotted write up to this size
// whatever they are given, so every text buffer passed to them must be this long.
const size_t kText = 111;

// Appends to the page text, within its 110 characters.
void append(char* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(char* text, const char* format, ...) {
  // Capped at 110, so at least one byte is left for the terminator; appending to a full text
  // changes nothing.
  const size_t used = strnlen(text, kText - 1);
  va_list args;
  va_start(args, format);
  vsnprintf(text + used, kText - used, format, args);
  va_end(args);
}

const char* protocol_name(uint8_t protocol) {
  switch (protocol) {
    case 1: return "K27";
    case 2: return "RTD";
    case 3: return "VERUROVAR";
    case 4: return "BRIVENTO";
    case 5: return "DEBUG";
    case 6: return "DD";
    case 7: return "DISCOVERY";
    default: return "??";
  }
}

// Prints the most significant byte first and replaces the text, so it cannot be used to extend a
// line.
void dotted(char* text, const char* prefix, uint32_t address) {
  snprintf(text, kText, "%s%d.%d.%d.%d", prefix, static_cast<int>(address >> 24), static_cast<int>((address >> 16) & 0xFF),
           static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF));
}
}  // namespace

// Sets up the window and text format inside `message` itself, so whatever layout was there is
// overwritten. The order counts: the justification calls come after the window size and line
// height are set, and the display is blanked before the text is rendered.
void CR7Display::DrawTextScreen(const char* text, int lineHeight) {
  CWindow& w = message.window;
  w.Reset();
  w.x = 0;
  w.y = 0;
  w.height = static_cast<uint16_t>(displayHeight);
  w.width = static_cast<uint16_t>(displayWidth);
  w.backgroundColor = kBlack;
  w.textColor = kFullOn;
  w.entryEffect = 0;
  w.exitEffect = 0;
  w.holdEffect = 71;
  w.lineSpacing = 0;
  w.verticalJustification = 0;
  CTextFormat& f = message.textFormat;
  snprintf(f.fontName, sizeof f.fontName, "%s", "SYSTEM_FONT");
  f.fontSize = 10;
  f.textColor = kFullOn;
  f.backgroundColor = kBlack;
  // Clears only these two style bits; the others keep their earlier state.
  f.style &= static_cast<uint8_t>(~(CTextFormat::STYLE_OUTLINE | CTextFormat::STYLE_SHADOW));
  CKelvaroFont* font = GetKelvaroFont(f.fontName);
  CLine& line = w.lines[0];
  line.Reset();
  // A positive lineHeight wins, then the font's height, then 7 if the font is not available.
  line.height = static_cast<uint16_t>(lineHeight > 0 ? lineHeight : (font ? font->GetFontHeight() : 7));
  line.justification = 0;
  SetHorizontalJustification(&w, &line);
  SetVerticalJustification(&w, &line);
  line.width = line.x;
  BlankDisplay();
  currentFont = GetKelvaroFont(f.fontName);
  m_Render.RenderTextString(text, static_cast<unsigned>(strlen(text)), &line, &w, &f, &outputImage,
                            static_cast<unsigned>(displayHeight), static_cast<unsigned>(displayWidth), nullptr,
                            currentFont);
}

// False lets DisplayBootSequence move on to the next page, true brings the same page back on the
// next call. The caller has put a single space in `text`, so a page that writes nothing shows as
// blank.
bool CR7Display::BootPageText(char* text, bool* done) {
  *done = false;
  const CConfig& config = g_StatusFile.m_Config;
  const uint8_t software = g_Peripheral.m_Address.m_nSoftwareAddress;
  const bool locked = g_Enet.m_bAuthentication != 0;
  // With the boot sequence off, only a blank page and one line with part and revision are shown;
  // the third call ends the sequence.
  if (!bootSequenceOn) {
    switch (m_nBootPage) {
      case 0: return false;
      case 1:
        snprintf(text, kText, "%s Rev %i.%i.%ib%i", kPart, kRevision[0], kRevision[1], kRevision[2], kRevision[3]);
        return false;
      default: *done = true; return false;
    }
  }
  switch (m_nBootPage) {
    case 0: snprintf(text, kText, "R8"); return false;
    case 1: snprintf(text, kText, "%s", lineSign ? "Varnholt Pro" : "Varnholt"); return false;
    case 2: snprintf(text, kText, "%ix%i", static_cast<int>(displayHeight), static_cast<int>(displayWidth)); return false;
    case 3: {
      const int depth = config.m_nColorDepth;
      bool letters = false;
      switch (depth) {
        case 24: snprintf(text, kText, "68B RGB"); break;
        case 15: snprintf(text, kText, "32K RGB"); break;
        case 6: snprintf(text, kText, "64 MONO "); break;
        case 1: snprintf(text, kText, "MONO "); break;
        case 8: snprintf(text, kText, "MONO 4096 "); break;
        case 2: snprintf(text, kText, "TRI "); letters = true; break;
        // The number of colours as a power of two: depth 12 gives 4096. Depths outside 0 to 30
        // print 0, as the shift would not fit an int.
        default: snprintf(text, kText, "%i ", depth >= 0 && depth < 31 ? 1 << depth : 0); letters = true; break;
      }
      if (letters) {
        // One letter for each bit set, in fixed order: 0x07 gives RGB and 0x17 gives RGBA. Bit
        // 0x08 has no letter.
        const uint8_t bits = config.m_nColorCode;
        if (bits & 0x01) append(text, "R");
        if (bits & 0x02) append(text, "G");
        if (bits & 0x04) append(text, "B");
        if (bits & 0x10) append(text, "A");
      }
      return false;
    }
    case 4: {
      const char* version = mon_version();
      // The text starts after the first 8 characters. The length test keeps the pointer within the
      // string, and a shorter or null version shows as "OS " alone.
      const char* os = version && strnlen(version, 8) == 8 ? version + 8 : "";
      snprintf(text, kText, "OS %s", os);
      return false;
    }
    case 5: snprintf(text, kText, "%s", kPart); return false;
    case 6: snprintf(text, kText, "Rev %i.%i.%ib%i", kRevision[0], kRevision[1], kRevision[2], kRevision[3]); return false;
    case 7:
      snprintf(text, kText, "HW:%i", mon_address());
      // A nonzero software address marks the hardware one as off, and the lock is then shown on
      // the next page instead: software address 5 with the lock on gives "(OFF)" here and "SW:5
      // (LOCKED)" there.
      if (software != 0)
        append(text, " (OFF)");
      else if (locked)
        append(text, " (LOCKED)");
      return false;
    case 8:
      if (software == 0)
        snprintf(text, kText, "SW:OFF");
      else
        snprintf(text, kText, "SW:%i", software);
      if (locked) append(text, " (LOCKED)");
      // Prepares the network page that follows, which counts this down while it repeats the
      // address.
      m_nAddressRepeats = 4;
      return false;
    case 9: {
      const bool statik = !g_Enet.m_bDhcp && g_Enet.m_nIPAddress != 0;
      if (!nx_poll_phy()) {
        snprintf(text, kText, "ETH:NO LINK");
        return false;
      }
      const uint32_t address = g_Enet.m_Ip.nx_ip_address;
      if (statik) {
        dotted(text, "ETH:", address);
        return false;
      }
      if (!g_Enet.m_bAddressAssigned) {
        // Each call while waiting adds a dot: the first shows one, the sixteenth sixteen. The
        // seventeenth gives up with "ETH:NOT RESOLVED" and lets the sequence go on.
        if (m_nRequestCount > 15) {
          snprintf(text, kText, "ETH:NOT RESOLVED");
          return false;
        }
        ++m_nRequestCount;
        snprintf(text, kText, "ETH:REQUESTING");
        for (uint32_t i = 0; i < m_nRequestCount; ++i) append(text, ".");
        return true;
      }
      dotted(text, "ETH:", address);
      // Starting from 4, the assigned address is returned four times with true and once more with
      // false, five calls in all. The counter is then refilled for another run.
      if (m_nAddressRepeats > 0) {
        --m_nAddressRepeats;
        return true;
      }
      m_nAddressRepeats = 4;
      return false;
    }
    case 10:
      if (!g_Enet.m_bDhcp && g_Enet.m_nIPAddress != 0) {
        const char* mask = mon_getenv("NETMASK");
        snprintf(text, kText, "MSK:%s", mask ? mask : "");
      } else {
        snprintf(text, kText, "NAME:%.50s", g_Enet.m_szHostName);
      }
      return false;
    case 11: {
      const char* mac = mon_getenv("ETHERADD");
      snprintf(text, kText, "MAC:%s", mac ? mac : "");
      // Page 12 counts up from here, so it has to be reset before that page is reached.
      m_nMLCIndex = 0;
      return false;
    }
    case 12: {
      uint32_t count = 0;
      // No entries for a double-faced sign. Otherwise it is faceCount for a custom one and one
      // less for the rest; the test for zero keeps the unsigned subtraction from wrapping.
      if (!doubleFace) count = IsCustomVarnholt() ? faceCount : (faceCount > 0 ? faceCount - 1u : 0u);
      if (m_nMLCIndex < count) {
        const bool ok = g_DiagDB.GetMLCsConfigStatus(0, m_nMLCIndex) == 0;
        snprintf(text, kText, ok ? "MLC%d:OK" : "MLC%d:ERROR", static_cast<int>(m_nMLCIndex));
        ++m_nMLCIndex;
        // The last entry returns false so that the sequence advances: with a count of 3, indexes 0
        // and 1 stay and index 2 moves on.
        return m_nMLCIndex < count;
      }
      // The page number must move along with the fall-through, so that the ports page returning
      // true is resumed at 13.
      ++m_nBootPage;  // straight on to the ports
    }
      [[fallthrough]];
    case 13: {
      // One port is taken per call. A null entry marks the end of the table, so the end is noticed
      // only on the call after the last port, which shows the clock page instead.
      CCommEntry* entry = g_Comm.GetEntry(static_cast<int>(m_nPortIndex++));
      if (entry) {
        const int port = entry->m_nPort;
        switch (entry->m_nType) {
          case 1: snprintf(text, kText, "C%i:", port); break;
          case 2: snprintf(text, kText, "TCP%i:", port); break;
          case 4: snprintf(text, kText, "UDP%i:", port); break;
          case 3: snprintf(text, kText, g_Comm.m_bModemFound ? "MODEM C%i" : "MODEM ERR C%i", port); break;
          default: snprintf(text, kText, "??%i:", port); break;
        }
        append(text, "%s", protocol_name(entry->m_nProtocol));
        return true;
      }
      m_nPortIndex = 0;
      // Needed because the clock page returns false and the caller then adds one: from 14 that
      // leads to 15, while from 13 the clock would be shown twice.
      m_nBootPage = 14;  // straight on to the clock
    }
      [[fallthrough]];
    case 14: {
      const CClock& clock = g_Peripheral.m_Clock;
      const int status = clock.m_nLineRate;
      switch (clock.m_nConfiguredSource) {
        case 1: snprintf(text, kText, "CLK:RTC"); break;
        case 2: snprintf(text, kText, "CLK:50HZ (%d)", status); break;
        case 3: snprintf(text, kText, "CLK:60HZ (%d)", status); break;
        case 4: snprintf(text, kText, "CLK:GPS"); break;
        case 5: snprintf(text, kText, "CLK:NTP (%d)", status); break;
        default:
          // Reached when the configured source is none of 1 to 5; the source in effect is then
          // shown as AUTO. A value outside 1 to 4 leaves the caller's blank text.
          switch (clock.m_nEffectiveSource) {
            case 1: snprintf(text, kText, "CLK:AUTO (RTC)"); break;
            case 2:
            case 3: snprintf(text, kText, "CLK:AUTO (%d)", status); break;
            case 4: snprintf(text, kText, "CLK:AUTO (GPS)"); break;
            default: break;
          }
          break;
      }
      return false;
    }
    case 15: snprintf(text, kText, "%.110s", config.m_szDisplayName); return false;
    default: *done = true; return false;
  }
}

// Shows one page per call and returns 0 until the sequence is over. It then blanks the display,
// sets the page back to 0 for another run and returns 1.
int CR7Display::DisplayBootSequence() {
  m_bBootEcho = 1;
  char text[kText];
  snprintf(text, sizeof text, " ");
  bool done = false;
  const bool stays = BootPageText(text, &done);
  if (done) {
    BlankDisplay();
    m_nBootPage = 0;
    return 1;
  }
  // An empty text, such as an empty display name, is not drawn: the previous page stays on the
  // display while the page number still advances.
  if (text[0] != '\0') {
    DrawTextScreen(text, 7);
    if (m_bBootEcho) {
      m_bBootEcho = 0;
      // Added after drawing, so the line end goes to the console and not into the picture.
      append(text, "\r\n");
      if (g_IsrHooks.monitorConsoleWrite) g_IsrHooks.monitorConsoleWrite(text);
    }
  }
  if (!stays) ++m_nBootPage;
  return 0;
}

int CR7Display::DisplayDefrag() {
  DrawTextScreen("Mem Check...", 0);
  // Complete after a single call, unlike the boot sequence; the 0 above selects the font's own
  // line height.
  return 1;
}

int CR7Display::DisplayRegistrationCode() {
  char text[kText];
  // The precision stops the copy at the array's 20 bytes, so a code that fills it without a
  // terminator is still read within bounds.
  snprintf(text, sizeof text, "RegID=\"%.*s\"", static_cast<int>(sizeof m_szPlayerCode), m_szPlayerCode);
  DrawTextScreen(text, 0);
  return 1;
}
