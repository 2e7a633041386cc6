// The OSD renderers' common interface and machinery: text lines burnt into
// planar YUV 4:2:0 pictures with the built-in bitmap fonts, a Chinese
// date-time line, free-standing numbers and (COsd24 only) a rectangle and a
// grid of marked cells.
//
// Threading: a renderer takes no lock. Its owner must not change its state
// (setText, setShow, setColor, setTime, setTimeShow, setRect, setGrid,
// initOsd, clear) while another thread draws with it; COsdImpl, which the
// channel uses, serialises all of that with its own mutex.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct PictureDesc;

// What distinguishes the three renderers; one constant instance per class.
struct OsdVariant {
    const char* fontName;     // font family: "24", "16" or "8"
    int cell;                 // glyph cell edge in pixels (square)
    int glyphBytes;           // bytes of one 1-bit glyph
    int lineCount;            // text lines 0 .. lineCount - 1
    int positionedLines;      // lines drawn at their own (mapped) position
    bool bottomRightLine;     // line 6 is anchored at the bottom right
    bool logBadLine;          // setText on a line out of range is logged
    int advance[4];           // narrow->narrow, narrow->wide, wide->narrow, wide->wide
    int timeAdvance[22];      // x advance after date-time slots 0..21
    int timeStartOffset;      // x of the first date-time glyph relative to the set x
    int floatSkip;            // extra x step before a non-digit of drawFloat
};

class CIOsd {
public:
    static constexpr int kMaxLineChars = 50;
    static constexpr int kMaxLineText = 100;
    static constexpr int kTimeSlots = 23;
    static constexpr int kRefWidth = 704;  // text positions are given in this grid
    static constexpr int kRefHeight = 576;

    virtual ~CIOsd();
    CIOsd(const CIOsd&) = delete;
    CIOsd& operator=(const CIOsd&) = delete;

    // Colour mode: with on != 0 glyphs are drawn in (y, u, v), chroma included,
    // and text positions are taken as picture pixels. Stored before initOsd too.
    virtual void setColor(uint8_t on, int y, int u, int v);
    // Renders text (ASCII and GB2312, at most 100 bytes; characters past the
    // 50th are dropped) into line's glyphs when it differs from the line's text,
    // and moves the line to (x, y) of the 704 x 576 grid. Ignored before
    // initOsd, for a longer text or a negative position.
    virtual void setText(int line, const char* text, int x, int y) = 0;
    // Burns every shown line into pic (width x height, planar YUV 4:2:0).
    virtual void drawText(PictureDesc* pic, int width, int height) = 0;
    virtual void setShow(int line, uint8_t show) = 0;
    // Date-time line at picture pixel (x, y); out-of-range fields keep their
    // previous glyphs. weekday 1..7 = Monday..Sunday.
    virtual void setTime(int x, int y, int year, int month, int day, int weekday, int hour,
                         int minute, int second) = 0;
    virtual void drawTime(PictureDesc* pic, int width, int height) = 0;
    virtual void setTimeShow(uint8_t showTime, uint8_t showWeekday) = 0;
    // Numbers at picture pixel (x, y), clipped against the size of the last
    // drawText or drawTime.
    virtual void drawNumber(PictureDesc* pic, unsigned value, int x, int y) = 0;
    virtual void drawFloat(PictureDesc* pic, double value, int x, int y) = 0;
    // Overlay shapes: only COsd24 has them; here they do nothing / return -1.
    virtual void drawRect(PictureDesc* pic, int x, int y, int width, int height);
    virtual int setRect(int x, int y, int width, int height);
    virtual int setGrid(uint8_t on, const char* marks);
    virtual void drawOverlay(PictureDesc* pic);

    // Loads the font family, pre-renders the date-time glyphs, empties and
    // hides every line and resets the date-time line.
    void initOsd();
    void clear() { m_bInit = false; }
    bool isInit() const { return m_bInit; }

    // Drawing steps, public so that the edge and colour rules can be checked alone.
    void setPictureSize(int width, int height);
    void scalePosition(int x, int y, int width, int height, int* outX, int* outY) const;
    static void expandGlyph(const uint8_t* bits, uint8_t* mask, int width, int height);
    // Draws mask (w x h bytes, 0xFF = ink) with its top left corner at (x, y);
    // a glyph not wholly inside the picture is not drawn at all.
    void drawMask(PictureDesc* pic, const uint8_t* mask, int x, int y, int w, int h);

    int cellSize() const { return m_variant.cell; }
    int lineCount() const { return m_variant.lineCount; }
    const char* fontName() const { return m_variant.fontName; }

protected:
    explicit CIOsd(const OsdVariant& variant);

    // The shared bodies of the renderers' virtual operations.
    void setTextLine(int line, const char* text, int x, int y);
    void setLineShow(int line, uint8_t show);
    void drawLines(PictureDesc* pic, int width, int height);
    void setTimeFields(int x, int y, int year, int month, int day, int weekday, int hour,
                       int minute, int second);
    void drawTimeLine(PictureDesc* pic, int width, int height);
    void setTimeFlags(uint8_t showTime, uint8_t showWeekday);
    void drawDigits(PictureDesc* pic, unsigned value, int x, int y);
    void drawDecimal(PictureDesc* pic, double value, int x, int y);

    // Called at the end of initOsd for state of a derived renderer.
    virtual void onInit() {}

    bool m_bInit = false;
    int m_width = 0;  // picture size of the last setPictureSize
    int m_height = 0;

private:
    struct TextLine {
        // kMaxLineChars glyphs of glyphBytes, and of cell x cell. Left
        // uncleared: only the glyphs setText wrote are read, so the pages of
        // unused lines are never touched (opening a channel stays cheap).
        std::unique_ptr<uint8_t[]> bits;
        std::unique_ptr<uint8_t[]> masks;
        std::vector<uint8_t> wide;  // per character: 1 = wide advance class
        int x = 0;
        int y = 0;
        int count = 0;
        char text[kMaxLineText] = {}; // not terminated when exactly 100 bytes long
        uint8_t show = 0;
    };

    void drawLine(PictureDesc* pic, const TextLine& line, int x, int y);
    const uint8_t* digitMask(int digit) const;
    const uint8_t* hzMask(int index) const;
    void setDigitSlots(int first, int count, unsigned value);

    const OsdVariant& m_variant;
    int m_autoColor;
    int m_defaultColor;
    int m_colorMode = 0;
    int m_colorY = 255;
    int m_colorU = 0;
    int m_colorV = 0;
    std::vector<TextLine> m_lines;

    // Date-time line and numbers.
    std::vector<uint8_t> m_digitMasks; // '0'..'9', then '.'
    std::vector<uint8_t> m_hzMasks;    // the 15 characters of kTimeChars
    int m_timeX = 0;
    int m_timeY = 0;
    std::array<int, 7> m_lastTime{}; // year, month, day, weekday, hour, minute, second
    std::array<const uint8_t*, kTimeSlots> m_timeSlots{};
    uint8_t m_showTime = 0;
    uint8_t m_showWeekday = 0;
};
