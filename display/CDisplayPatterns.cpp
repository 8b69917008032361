// The display's own pictures: test patterns, the calibration cursor, the
// calibration runs and frames, the idle status pixels and error lines, the
// connection screen, the pseudo-names of what is shown, the hardware
// variants and the boot-sequence choice.
#include <cstdio>
#include <cstring>

#include "comm/CR7Enet.h"
#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "services/CWebClientManager.h"
#include "system/CConfigFile.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/SystemFileStore.h"

namespace {
// Draws the display's own pictures into outputImage and steps the calibration runs. The animated
// routines do one small piece of work per call and keep their place in members such as phase,
// modulePage and calibrationStep. DisplayTestPattern raises colorIndex, lets PatternColor choose
// the colour and perhaps the next pattern, then draws and requests a copy. A calibration run loads
// files through m_Calibrate and copies calibrationImage to the output for a set number of calls
// before the driver is told that the face is valid. The boot-sequence choice is one character in a
// file on the card.
const char kBootSeqFile[] = "bootseq";
}  // namespace

// ---- test patterns ----

uint32_t CDisplay::PatternColor() {
  const unsigned depth = outputImage.bitsPerPixel;
  // Moves on after the last colour of a picture. A fixed pattern 9 or 10 steps only phase, so its
  // lines walk through eight offsets. In automatic mode, patterns 9 and 10 hold autoSequence until
  // phase is back at 0, and 12 is followed by 1.
  auto advanceSequence = [&]() {
    if (testPattern == 9 || testPattern == 10) {
      phase = static_cast<uint8_t>((phase + 1) & 7);
      return;
    }
    if ((depth == 3 || depth == 15 || depth == 24) && testPattern != 0) return;
    if (autoSequence == 9 || autoSequence == 10) {
      phase = static_cast<uint8_t>((phase + 1) & 7);
      if (phase != 0) return;
    }
    if (++autoSequence > 12) autoSequence = 1;
  };
  // Patterns 14 to 16 pin the colour to entry 0, 1 or 2. A two-colour table has no entry 2, so the
  // wrap check below turns pattern 16 back to entry 0 before the table is read.
  if (testPattern >= 14 && testPattern <= 16) colorIndex = static_cast<uint16_t>(testPattern - 14);
  unsigned wrapAfter;
  static const uint32_t k2[] = {1, 2}, k8[] = {0xF0, 0x0F}, k3[] = {1, 2, 4}, k15[] = {0xFC00, 0x3E0, 0x1F},
                        k24[] = {0xFF0000, 0xFF00, 0xFF};
  const uint32_t* table;
  switch (depth) {
    case 2: table = k2; wrapAfter = 1; break;
    case 8: table = k8; wrapAfter = 1; break;
    case 3: table = k3; wrapAfter = 2; break;
    case 15: table = k15; wrapAfter = 2; break;
    case 24: table = k24; wrapAfter = 2; break;
    default:
      // depths 1 and 6 (and any other): full on, the index held at 0
      colorIndex = 0;
      advanceSequence();
      return kFullOn;
  }
  // DisplayTestPattern has already raised colorIndex. At depth 24 the draws use 0, 1 and 2; the
  // next raise gives 3, which is past wrapAfter, so the index returns to 0 and the sequence may
  // advance.
  if (colorIndex > wrapAfter) {
    colorIndex = 0;
    if (testPattern < 14 || testPattern > 16) advanceSequence();
  }
  // The fixed colour is chosen only after the index has stepped, so the sequence keeps the same
  // pace as with two colours.
  if (depth == 8 && g_ConfigFile.m_Config.m_nColorCode == 1) return 0xF0;
  return table[colorIndex];
}

void CDisplay::DrawCharacterGrid(uint32_t color) {
  // Column and row pairs inside a 6 x 8 cell. Column 0 and rows 0, 6 and 7 stay clear, which keeps
  // neighbouring figures apart.
  static const uint8_t kCells[][2] = {{1, 1}, {1, 2}, {1, 4}, {1, 5}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {3, 1}, {3, 2},
                                      {3, 4}, {3, 5}, {4, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 5}, {5, 2}, {5, 3}, {5, 4}};
  for (int y = 0; y < displayHeight; y += 8)
    for (int x = 0; x < displayWidth; x += 6)
      for (const auto& c : kCells) m_Render.SetPixel(&outputImage, x + c[0], y + c[1], color);
}

void CDisplay::DrawGridLabels() {
  for (int x = 0; x < displayWidth; x += 16) {
    m_Render.SetColumn(&outputImage, x + 15, kFullOn);
    for (int y = 0; y < displayHeight; y += 8) {
      char text[20];   // two hexadecimal numbers of any size
      // The label is the cell's column and row in hexadecimal: x = 32, y = 24 gives "23". The text
      // box is 15 wide, so it stops short of the line in the cell's last column.
      snprintf(text, sizeof text, "%x%x", x / 16, y / 8);
      SimpleRenderTextString(x, y, 15, 8, text);
    }
  }
}

void CDisplay::DrawModuleGrid(int face, int kind) {
  // A module size of zero or less would break the divisions and the x step below, so 16 stands in
  // for it.
  const int mw = moduleWidth > 0 ? moduleWidth : 16;
  const int mh = moduleHeight > 0 ? moduleHeight : 16;
  for (int y = 0; y < displayHeight; y += 8) {
    for (int x = 0; x < displayWidth; x += mw) {
      m_Render.SetColumn(&outputImage, x, kFullOn);
      uint32_t flags;
      bool grid = true;
      // Face 0, and face 1 of a double-faced sign, are read by row and column. The second face
      // continues the columns of the first: with displayWidth 96 and modules 16 wide, its x = 0 is
      // column 6.
      if (face == 0) {
        flags = m_DisplayDriver.m_Diagnostic_N4100.GetHealthFlags(static_cast<unsigned>(y / mh), static_cast<unsigned>(x / mw));
      } else if (face == 1 && doubleFace) {
        flags = m_DisplayDriver.m_Diagnostic_N4100.GetHealthFlags(static_cast<unsigned>(y / mh),
                                                                  static_cast<unsigned>((x + displayWidth) / mw));
      } else {
        grid = false;
        // Here modules are numbered along each row in turn, with faces counted from 0 in the call.
        // With 6 modules in a row, row 1, column 2 is module 8.
        const unsigned module = static_cast<unsigned>((y / mh) * (displayWidth / mw) + x / mw);
        flags = m_DisplayDriver.m_DiagnosticsAPP.GetHealthFlags(static_cast<unsigned>(face - 1), module);
      }
      char text[8];
      const bool faulty = flags & 1;
      if (kind == 0) {
        snprintf(text, sizeof text, "%s", faulty ? "X" : "O");
      } else if (faulty) {
        // With bit 0 set, the checksum and value pages show a question mark and leave the other
        // bits unread.
        snprintf(text, sizeof text, "?");
      } else if (kind == 1) {
        const bool checksum = grid ? (flags & 0x10) != 0 : (flags & 0x107E) != 0;
        snprintf(text, sizeof text, "%s", checksum ? "X" : "O");
      } else {
        unsigned value;
        if (grid) {
          // Bits 1-2 form the low half of the digit and bits 5-6 the high half: flags 0x42 give 1
          // + 2 * 4 = 9.
          value = ((flags >> 1) & 3) + ((flags >> 5) & 3) * 4;
        } else {
          value = (flags >> 18) & 0xF;
          // Either of bits 22 and 23 means the four bits are shown inverted, so 3 is printed as c.
          if ((flags >> 22) & 3) value = ~value & 0xF;
        }
        snprintf(text, sizeof text, "%x", value);
      }
      SimpleRenderTextString(x + 2, y, mw - 2, 8, text);
    }
  }
}

// Even pages are titles, and the odd page after each one is its grid: page 2 names the checksum
// page and page 3 calls DrawModuleGrid with kind 1. Pages 0 to 5 run for each face, then page 6
// fills the display with characters and the cycle restarts at face 0.
void CDisplay::DrawModulePage() {
  static const struct {
    const char* title;
    int box;
  } kTitles[] = {{"F%d ModID", 40}, {"F%d ChkSum", 45}, {"F%d ThrmTrip", 55}};
  if (modulePage >= 6) {
    DrawCharacterGrid(kFullOn);
  } else if (modulePage % 2 == 0) {
    char text[24];
    snprintf(text, sizeof text, kTitles[modulePage / 2].title, modulePageFace);
    SimpleRenderTextString(1, 0, kTitles[modulePage / 2].box, 8, text);
  } else {
    DrawModuleGrid(modulePageFace, modulePage / 2);
  }
  // A page is drawn on three successive calls before the next one. With two faces, a full cycle is
  // 13 pages, or 39 calls.
  if (++modulePageRepeat < 3) return;
  modulePageRepeat = 0;
  if (modulePage >= 6) {
    modulePage = 0;
    modulePageFace = 0;
  } else if (modulePage < 5) {
    ++modulePage;
  } else if (++modulePageFace < faceCount) {
    modulePage = 0;
  } else {
    modulePage = 6;
  }
}

void CDisplay::DrawPattern(uint8_t pattern, uint32_t color) {
  CImage* o = &outputImage;
  switch (pattern) {
    case 1: m_Render.SetEvenColumns(o, color); break;
    case 2: m_Render.SetOddColumns(o, color); break;
    case 3: m_Render.SetEvenRows(o, color); break;
    case 4: m_Render.SetOddRows(o, color); break;
    case 5:
    case 6:
      // Starting each row at the parity of y makes a checkerboard; pattern 6 starts one pixel
      // over, so it lights exactly the pixels that pattern 5 leaves dark.
      for (int y = 0; y < displayHeight; ++y)
        for (int x = (y + (pattern == 6 ? 1 : 0)) & 1; x < displayWidth; x += 2) m_Render.SetPixel(o, x, y, color);
      break;
    case 7:
    case 8:
      // Each draw passes one fan index and then steps it through 0 to 3, so four draws reach all
      // of them. Pattern 8 passes true and fills with the colour; pattern 7 passes false and fills
      // with 0.
      g_Peripheral.m_ModuleThermalControl.EnableFanOverride(fanFace, 4, pattern == 8);
      fanFace = static_cast<uint8_t>((fanFace + 1) & 3);
      m_Render.PatBltIt(o, 0, 0, o->width, o->height, pattern == 8 ? color : 0);
      break;
    case 9:
      // PatternColor moves phase, so the lines shift by one column only when it advances, not in
      // this loop.
      for (int x = phase; x < displayWidth; x += 8) m_Render.SetColumn(o, x, color);
      break;
    case 10:
      for (int y = phase; y < displayHeight; y += 8) m_Render.SetRow(o, y, color);
      break;
    case 11: DrawModulePage(); break;
    case 12: DrawGridLabels(); break;
    case 13: DisplayBootSequence(); break;
    case 14:
    case 15:
    case 16: m_Render.PatBltIt(o, 0, 0, o->width, o->height, color); break;
    case 17: m_Render.PatBltIt(o, 0, 0, o->width, o->height, kFullOn); break;
    case 19: {
      // Groups of three pixels every 8 along each row; the channel changes
      // from group to group and, for a row's first group, every 8 rows.
      static const uint32_t kDim[3] = {0x5F, 0x5F00, 0x5F0000}, kBright[3] = {0xFF, 0xFF00, 0xFF0000};
      for (int y = 0; y < displayHeight; ++y) {
        unsigned channel = (stripeChannel + static_cast<unsigned>(y / 8)) % 3;
        // Each row starts one pixel further left than the one above, which slants the stripes. The
        // start can be negative, as in row 7 with phase 0, where x begins at -7; the renderer
        // leaves out those pixels.
        for (int x = stripePhase - (y % 8); x < displayWidth; x += 8) {
          m_Render.SetPixel(o, x, y, kDim[channel]);
          m_Render.SetPixel(o, x + 1, y, kBright[channel]);
          m_Render.SetPixel(o, x + 2, y, kDim[channel]);
          channel = (channel + 1) % 3;
        }
      }
      // Carries the channel on by the number of 8-row bands: height 32 has 4 bands, so the next
      // picture starts one channel later.
      stripeChannel = static_cast<uint8_t>((stripeChannel + static_cast<unsigned>((displayHeight + 7) / 8)) % 3);
      stripePhase = static_cast<uint8_t>((stripePhase + 1) & 7);
      if (stripePhase == 0) ++colorIndex;
      break;
    }
    case 22: DisplayConnectionDiagnostics(); break;
    default: break;
  }
}

void CDisplay::DisplayTestPattern() {
  // The gradient is handled before the delay because it has its own pacing and uses patternCounter
  // for its brightness level.
  if (testPattern == 18) {
    RenderGradientTestPattern();
    RequestCopy();
    return;
  }
  // A new picture every (stepRate / 10) x 15 + 1 steps (181 at 120 steps a
  // second); SetMode's preset 0xFFFF draws at the first step.
  if (patternCounter != 0xFFFF && patternCounter < (stepRate / 10) * 15) {
    ++patternCounter;
    return;
  }
  patternCounter = 0;
  ++colorIndex;
  if (displayMode == 6) testPattern = static_cast<uint8_t>(mon_address());
  // This must come before the switch: PatternColor may change autoSequence, and the switch has to
  // draw the new pattern in the colour that goes with it.
  const uint32_t color = PatternColor();
  m_Render.PatBltIt(&outputImage, 0, 0, outputImage.width, outputImage.height, kBlack);
  if (testPattern == 0) {
    switch (autoSequence) {
      case 1: case 2: case 3: case 4: case 5: case 6: case 9: case 10:
        DrawPattern(autoSequence, color);
        break;
      // Automatic steps 7 and 8 fill the picture directly instead of using DrawPattern, so the
      // automatic sequence leaves the fan override alone.
      case 7: m_Render.PatBltIt(&outputImage, 0, 0, outputImage.width, outputImage.height, 0); break;
      case 8: m_Render.PatBltIt(&outputImage, 0, 0, outputImage.width, outputImage.height, color); break;
      case 11: DrawCharacterGrid(color); break;
      case 12:
        // The labels do not use the colour, so they are drawn for the first colour only. With
        // three colours, one labelled picture is followed by two black ones.
        if (colorIndex == 0) DrawGridLabels();
        break;
      default:
        // Catches a value outside 1 to 12, such as 0, and starts the sequence from the first
        // pattern.
        autoSequence = 1;
        DrawPattern(1, color);
        break;
    }
  } else {
    DrawPattern(testPattern, color);
  }
  RequestCopy();
}

void CDisplay::RenderGradientTestPattern() {
  if (++gradientCalls < 3) return;
  gradientCalls = 0;
  // The mask keeps the level within 0 to 255 even when patternCounter still holds the preset
  // 0xFFFF, which gives level 0.
  const uint32_t level = 255u - (patternCounter & 0xFFu);
  uint32_t color;
  switch (gradientChannel) {
    case 0: color = level << 16; break;
    case 1: color = level << 8; break;
    case 2: color = level; break;
    default: color = level * 0x010101u; break;
  }
  // The old picture has to be moved before column 0 is overwritten with the new level; in the
  // other order the new column would be shifted too.
  m_Render.ShiftBltIt(&outputImage, 0, 0, outputImage.width, outputImage.height, 1, 3);
  m_Render.PatBltIt(&outputImage, 0, 0, 1, outputImage.height, color);
  // One channel takes 256 levels at three calls each, 768 calls in all. Channels 0 to 2 use one
  // colour byte each and channel 3 repeats the level in all three, giving grey.
  if (++patternCounter >= 256) {
    patternCounter = 0;
    gradientChannel = static_cast<uint8_t>((gradientChannel + 1) & 3);
  }
}

// Draws a frame two pixels thick around the block and leaves the block itself untouched, so the
// values being adjusted stay visible. With x = 10 and w = 8, the side lines are columns 8 and 9 on
// the left and 18 and 19 on the right.
void CDisplay::DrawCursor(CImage* image) {
  if (!image) return;
  const int x = m_Calibrate.m_nCursorColumn, y = m_Calibrate.m_nCursorRow;
  const int w = m_Calibrate.m_nBlockWidth, h = m_Calibrate.m_nBlockHeight;
  // Every pixel goes through the renderer, which leaves out what lies
  // outside the image.
  auto px = [&](int px_, int py) { m_Render.SetPixel(image, px_, py, kBlack); };
  for (int i = x - 2; i <= x + w + 1; ++i) {
    px(i, y - 2);
    px(i, y + h + 1);
  }
  for (int i = x - 1; i <= x + w; ++i) {
    px(i, y - 1);
    px(i, y + h);
  }
  for (int j = y - 1; j <= y + h; ++j) {
    px(x - 2, j);
    px(x + w + 1, j);
  }
  for (int j = y; j <= y + h - 1; ++j) {
    px(x - 1, j);
    px(x + w, j);
  }
  // Length of the four arms that point outward from the middle of each side. It comes from the
  // width alone, also for the left and right arms: width 6 gives 4 and width 20 gives 10.
  const int n = w < 8 ? 4 : w / 2;
  for (int j = 0; j < n; ++j) {
    for (int c = x + w / 2 - 1; c <= x + w / 2; ++c) {
      px(c, y - 3 - j);
      px(c, y + h + 2 + j);
    }
    for (int r = y + h / 2 - 1; r <= y + h / 2; ++r) {
      px(x - 3 - j, r);
      px(x + w + 2 + j, r);
    }
  }
}

// ---- calibration ----

void CDisplay::CopyCalibrationImage() {
  m_Render.BitBltIt(&outputImage, 0, 0, outputImage.width, outputImage.height, &calibrationImage, 0, 0, 0, 0);
}

// Common end of both kinds of run in CalibrationInit: face 0 is selected again, the driver returns
// to mode 0 with face calibration disabled, and the display is blanked. The callers reset their
// own face and step counters.
void CDisplay::EndCalibrationRun() {
  calibrationState = 0;
  savedMode = displayMode;
  if (savedMode != 0) SetMode(0, 0, 0);
  playbackState = 0;
  m_Calibrate.SetFace(0, true);
  m_DisplayDriver.Set_Display_Mode(0, 0);
  m_DisplayDriver.Set_2x14_Face_Cal_Enable(0);
  BlankDisplay();
}

// Does one step per call and never waits itself; delays are counted in calls. On the custom model,
// step 2 selects a face, 1 settles, 3 to 10 load and send one file and then clear the picture, 11
// goes to the next face, and 12 and 13 end the run. The step numbers are not in running order: 0
// goes to 2, and 2 goes to 1.
void CDisplay::CalibrationInit() {
  if (displayMode == 11) SetMode(0, 0, 0);
  if (IsCustomVarnholt()) {
    switch (calibrationStep) {
      case 0:
        calibrationFace = 0;
        calibrationWait = 50;
        calibrationStep = 2;
        break;
      case 1:
        if (calibrationWait < 1) {
          calibrationStep = 3;
        } else {
          // The wait runs for 50 calls, and the display is blanked during the last five, when the
          // count is 5 down to 1.
          if (calibrationWait < 6) BlankDisplay();
          --calibrationWait;
        }
        break;
      case 2:
        if (calibrationFace >= faces) {
          calibrationStep = 12;
        } else {
          m_DisplayDriver.Set_Display_Mode(1, calibrationFace);
          m_Calibrate.SetFace(calibrationFace, true);
          calibrationFile = 0;
          calibrationWait = 50;
          calibrationStep = 1;
        }
        break;
      case 3:
        if (calibrationFile > 3) {
          calibrationStep = 11;
        } else {
          static const char* const kFiles[4] = {"INTENSITY.BIN", "RED.BIN", "GREEN.BIN", "BLUE.BIN"};
          char name[40];
          snprintf(name, sizeof name, "FACE%d\\%s", calibrationFace, kFiles[calibrationFile]);
          // The kind is one bit per file: INTENSITY is 1, RED 2, GREEN 4 and BLUE 8.
          m_Calibrate.m_nKind = static_cast<uint8_t>(1u << calibrationFile);
          // Counted before the load, so when a file does not load the step stays at 3 and the next
          // call tries the following file rather than the same one again.
          ++calibrationFile;
          if (m_Calibrate.LoadCalFile(name, false, true) == 1) {
            calibrationWait = 50;
            calibrationStep = 4;
          }
        }
        break;
      case 4:
        if (calibrationWait < 1) {
          calibrationFrames = 0;
          calibrationStep = 5;
        } else {
          --calibrationWait;
        }
        break;
      case 5:
        // The same picture is copied on 100 successive calls, and only after the last is the face
        // marked valid.
        CopyCalibrationImage();
        if (++calibrationFrames >= 100) {
          m_DisplayDriver.Mark_2x14_Face_Num_Cal_Valid(calibrationFace);
          calibrationWait = 700;
          calibrationStep = 6;
        }
        break;
      case 6:
        if (--calibrationWait < 1) calibrationStep = 7;
        break;
      case 7:
        m_DisplayDriver.Set_2x14_Face_Cal_Enable(255);
        calibrationWait = 50;
        calibrationStep = 8;
        break;
      case 8:
        if (--calibrationWait < 1) {
          calibrationFrames = 0;
          // From here the calibration picture is zero, and step 9 copies it six times so that the
          // file just sent does not stay in the output before the next one is loaded.
          if (calibrationImage.pixels) memset(calibrationImage.pixels, 0, frameSize);
          calibrationStep = 9;
        }
        break;
      case 9:
        CopyCalibrationImage();
        if (++calibrationFrames > 5) {
          calibrationWait = 50;
          calibrationStep = 10;
        }
        break;
      case 10:
        if (calibrationWait < 1)
          calibrationStep = 3;
        else
          --calibrationWait;
        break;
      case 11:
        ++calibrationFace;
        calibrationStep = calibrationFace < faces ? 2 : 12;
        break;
      case 12:
        calibrationWait = 700;
        calibrationStep = 13;
        break;
      default:
        if (calibrationWait < 6) BlankDisplay();
        if (--calibrationWait < 1) {
          EndCalibrationRun();
          BlankDisplay();
          calibrationFace = 0;
          calibrationStep = 0;
        }
        break;
    }
    return;
  }
  // Other models: only the intensity file of each face is sent.
  if (faces == 0) {
    m_DisplayDriver.Set_Display_Mode(0, 0);
    calibrationState = 0;
    m_DisplayDriver.Set_2x14_Face_Cal_Enable(0);
    if (displayMode == 0) playbackState = 0;
    return;
  }
  // The first 50 calls only let time pass. The last of them selects face 0 and presets
  // calibrationFrames so that the following call goes straight to loading.
  if (calibrationLife < 50) {
    ++calibrationLife;
    if (calibrationWait < 6) BlankDisplay();
    if (calibrationLife == 50) {
      calibrationFace = 0;
      calibrationFileLoaded = 0;
      calibrationFrames = 100;  // the first face's file is loaded at the next step
      m_DisplayDriver.Set_Display_Mode(1, calibrationFace);
      m_Calibrate.SetFace(calibrationFace, false);
    }
    return;
  }
  if (calibrationFrames >= 100) {
    // Faces whose file does not load are passed over within the same call. The loaded flag is set
    // before the attempt, so the next round moves to the next face, and the loop ends at a good
    // file or after the last face.
    for (;;) {
      if (calibrationFileLoaded) {
        ++calibrationFace;
        calibrationFileLoaded = 0;
        if (calibrationFace >= faces) {
          EndCalibrationRun();
          calibrationFace = 0;
          return;
        }
        m_DisplayDriver.Set_Display_Mode(1, calibrationFace);
        m_Calibrate.SetFace(calibrationFace, false);
      }
      char name[40];
      snprintf(name, sizeof name, "FACE%d\\%s", calibrationFace, "INTENSITY.BIN");
      m_Calibrate.m_nKind = 1;
      calibrationFileLoaded = 1;
      calibrationFrames = 0;
      if (m_Calibrate.LoadCalFile(name, false, true) == 1) break;
    }
  }
  CopyCalibrationImage();
  if (++calibrationFrames >= 100) m_DisplayDriver.Mark_2x14_Face_Num_Cal_Valid(calibrationFace);
}

// Sends the current calibration picture for 100 calls and marks the face valid on the last. The
// call after that returns the driver to mode 0 and clears the counter, ready for another send.
void CDisplay::SendCalibrationFrame() {
  if (sendFrames >= 100) {
    m_DisplayDriver.Set_Display_Mode(0, 0);
    calibrationState = 0;
    sendFrames = 0;
    return;
  }
  // Driver mode 1 is set once, before the first copy, and only if the low four bits of the kind
  // are 1, the value CalibrationInit uses for the intensity file.
  if (sendFrames == 0 && (m_Calibrate.m_nKind & 0x0F) == 1) m_DisplayDriver.Set_Display_Mode(1, m_Calibrate.m_nFace);
  CopyCalibrationImage();
  if (++sendFrames >= 100) m_DisplayDriver.Mark_2x14_Face_Num_Cal_Valid(m_Calibrate.m_nFace);
}

// ---- variants, names, boot-sequence choice ----

bool CDisplay::IsCustomVarnholt() { return strncmp(m_DisplayDriver.GetDisplayDriverVersion(), "KX82647", 7) == 0; }
// Only the leading characters are compared, so a version string with a suffix still matches. The
// count must equal the length of the literal, which is nine here and seven for the others.
bool CDisplay::Is4000Retro() { return strncmp(m_DisplayDriver.GetDisplayDriverVersion(), "KT5928304", 9) == 0; }
bool CDisplay::Is4300Retro() { return strncmp(m_DisplayDriver.GetDisplayDriverVersion(), "KX93751", 7) == 0; }
bool CDisplay::IsVGAEmulator() { return strncmp(m_DisplayDriver.GetDisplayDriverVersion(), "KX15862", 7) == 0; }

// The id is written only for real content. For the fixed names the caller's variable keeps its old
// value, so it should be set beforehand.
const char* CDisplay::GetCurrentMessageName(unsigned long* id) {
  switch (displayMode) {
    case 1: return "STANDBY";
    case 2: return "TEST_PATTERN";
    case 9: return "DISPLAY_ERROR";
    case 16: return "MX4_BOOTLOAD";
    default:
      if (id) *id = currentId;
      return currentName;
  }
}

void CDisplay::SetBootSequence(bool on) {
  if (!g_SystemManager.IsCardReady()) return;
  FX_MEDIA* media = &g_FileSystem_SD.m_Media;
  // Create also fails when the file already exists, which is normal here. The result only records
  // whether this call made the file, so that an older one is not deleted after a failed write.
  const bool made = fx_file_create(media, const_cast<CHAR*>(kBootSeqFile)) == FX_SUCCESS;
  FX_FILE file;
  memset(&file, 0, sizeof file);
  UINT status = fx_file_open(media, &file, const_cast<CHAR*>(kBootSeqFile), FX_OPEN_FOR_WRITE);
  if (status == FX_SUCCESS) {
    // Puts the character at byte 0, over the earlier choice, whatever position the open left.
    fx_file_seek(&file, 0);
    char c = on ? '1' : '0';
    status = fx_file_write(&file, &c, 1);
    fx_file_close(&file);
  }
  // A file made here that a full card left empty does not stay.
  if (made && status != FX_SUCCESS) fx_file_delete(media, const_cast<CHAR*>(kBootSeqFile));
  if (status != FX_SUCCESS) r7_card_say_unwritable(kBootSeqFile);
  // Flushes after a failure as well, so that a create or delete also reaches the card.
  fx_media_flush(media);
}

// Answers 1 when the card is not ready or the file is absent, empty or unreadable. Only the
// character '0' gives 0; any other one counts as on.
int CDisplay::GetBootSequence() {
  char c = '1';
  if (g_SystemManager.IsCardReady()) {
    FX_FILE file;
    memset(&file, 0, sizeof file);
    if (fx_file_open(&g_FileSystem_SD.m_Media, &file, const_cast<CHAR*>(kBootSeqFile), FX_OPEN_FOR_READ) == FX_SUCCESS) {
      ULONG got = 0;
      char read = 0;
      if (fx_file_read(&file, &read, 1, &got) == FX_SUCCESS && got == 1) c = read;
      fx_file_close(&file);
    }
  }
  return (c - '0') != 0 ? 1 : 0;
}

// ---- status screens ----

void CDisplay::DisplayMemoryError() {
  SimpleRenderTextStringLeft(0, 8, displayWidth, 8, "", kFullOn);
  SimpleRenderTextStringLeft(0, 0, 80, 8, "MEMORY ERROR", kFullOn);
}

// Does nothing without an error code or once the count of showings has passed its limit; the count
// is not reset here. Code 56 shows "ERR:56" with TIMEOUT below it.
void CDisplay::DisplayConnectError() {
  const int32_t code = g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_nLastStatus;
  if (code == 0 || connectErrorShown > 10) return;
  ++connectErrorShown;
  SimpleRenderTextStringLeft(0, 8, displayWidth, 8, "", kFullOn);
  char text[24];
  snprintf(text, sizeof text, "ERR:%d", static_cast<int>(code));
  SimpleRenderTextStringLeft(0, 0, 40, 8, text, kFullOn);
  const char* kind = "UNKNOWN";
  switch (code) {
    case 0: kind = "NO ERROR"; break;
    case 56: case -1: kind = "TIMEOUT"; break;
    case -12: kind = "DNS"; break;
    case -9: case -8: kind = "SECURITY"; break;
    case 67: case -15: case -14: case -13: case -11: case -10:
    case -7: case -6: case -5: case -4: case -3: case -2: kind = "SERVICE"; break;
    default: break;
  }
  SimpleRenderTextStringLeft(0, 8, 80, 8, kind, kFullOn);
}

void CDisplay::DisplayHeartbeat() {
  const uint32_t on = heartbeatToggle ? kFullOn : kBlack;
  m_Render.SetPixel(&outputImage, displayWidth - 1, displayHeight - 1, on);
  if (g_Enet.m_bAuthentication) m_Render.SetPixel(&outputImage, displayWidth - 2, displayHeight - 1, on);
  const CZ9PlayerAppLayer& player = g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer;
  const uint8_t state = player.m_nPlayerState;
  // In these states a card that is not ready comes before a connection error. After ten showings
  // the error gives way to a blinking pixel at the top left. The return keeps the status bar below
  // from drawing over the same row.
  if (state == 1 || state == 4 || state == 20) {
    if (!g_SystemManager.IsCardReady())
      DisplayMemoryError();
    else if (player.m_nLastStatus != 0 && connectErrorShown < 10)
      DisplayConnectError();
    else
      m_Render.SetPixel(&outputImage, 0, 0, heartbeatToggle ? 0xFF0000u : kBlack);
    return;
  }
  if (g_WebClientManager.m_bSchedClientEnabled && statusPixelsOn) {
    // Lights the first statusBar pixels and clears the rest, so 3 lights pixels 0 to 2. The count
    // runs from 0 to 8, nine pictures in a cycle.
    for (int i = 0; i < 8; ++i) m_Render.SetPixel(&outputImage, i, 0, i < statusBar ? 0xFFFFFFFFu : kBlack);
    if (++statusBar > 8) statusBar = 0;
  }
}

void CDisplay::DisplayConnectionDiagnostics() {
  diagnosticsDots = static_cast<uint8_t>(diagnosticsDots % 4 + 1);
  ConnResult result;
  int line = 0;
  // The first missing result ends the list, so line ends up as the number of results shown, six at
  // most. The name is cut at 110 characters to leave room for the five numbers.
  for (int i = 0; i < 6 && m_ConnectionDiagnostics.GetResult(i, &result); ++i, ++line) {
    char text[200];
    if (result.bUnresolved)
      snprintf(text, sizeof text, "%.110s:ERROR", result.szName);
    else
      snprintf(text, sizeof text, "%.110s:%d/%d, %d-%d, AG:%d", result.szName, static_cast<int>(result.nReceived),
               static_cast<int>(result.nSent), static_cast<int>(result.nMinTime), static_cast<int>(result.nMaxTime),
               static_cast<int>(result.nAvgTime));
    SimpleRenderTextStringLeft(0, line * 9, displayWidth, 8, text, kFullOn);
  }
  if (line == 0) {
    char text[16];
    // The precision prints only the first diagnosticsDots characters of the literal, so successive
    // calls show one to four dots and then one again.
    snprintf(text, sizeof text, "Testing%.*s", static_cast<int>(diagnosticsDots), "....");
    SimpleRenderTextStringLeft(0, 0, displayWidth, 8, text, kFullOn);
  }
}
