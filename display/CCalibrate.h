// Colour calibration tables of the sign's faces: a per-pixel correction
// image (three bytes a pixel) loaded from a raw table or a 24-bit BMP, kept
// in the display's calibration image and saved per face as "FACE%d\<kind>"
// on the SD card and in the flash file system.
#ifndef DISPLAY_CCALIBRATE_H
#define DISPLAY_CCALIBRATE_H

#include <cstdint>

class CImage;

class CCalibrate {
public:
    CCalibrate();
    virtual ~CCalibrate();

    void SetCalImage(CImage* image, uint32_t size);
    void SetFace(uint8_t face, bool load);
    // 1 loaded (or no calibration image), 0 kind not intensity or file
    // missing, -1 the file does not fit.
    int LoadCalFile(const char* name, bool isBitmap, bool noSave);
    // 1 saved, 0 kind not 1, 2, 4 or 8.
    int SaveCalData();
    // File name of a kind (low nibble 1, 2, 4, 8), or null.
    static const char* KindFileName(uint8_t kind);

    int32_t m_nCursorColumn;
    int32_t m_nCursorRow;
    uint16_t m_nBlockWidth;
    uint16_t m_nBlockHeight;
    uint8_t m_nKind;
    CImage* m_pCalImage;
    uint8_t* m_pPixels;
    uint32_t m_nConvertOffset;
    uint32_t m_nConvertRow;
    uint8_t m_nSavedMode;
    uint32_t m_nTableSize;
    uint8_t m_nFace;

private:
    // Copies the pixel rows of a 24-bit BMP of the table's size; false refuses.
    bool ConvertCalBitmap(const uint8_t* file, uint64_t length);
};

#endif
