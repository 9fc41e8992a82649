#pragma once
// What the X server's virtual screen shows, read from its frame buffer (the
// file testing/x_session.sh names in TRELWIN_TEST_X_SCREEN), and how much of
// what a window draws that shows.
#include <QImage>
#include <QRgb>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace testsupport {

inline uint32_t XwdCard32(const unsigned char* p, bool bigEndian) {
    return bigEndian ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                     : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

// A rectangle of the X server's frame buffer as the file of the virtual
// screen holds it (XWD: a header of big-endian numbers, the colour table,
// then the rows of 32-bit pixels in the header's byte order); empty when it
// cannot be read, or does not lie whole on the screen.
inline QImage ScreenFileImage(const char* path, int x, int y, int width, int height) {
    std::ifstream f(path, std::ios::binary);
    unsigned char head[100];
    if (!f.read(reinterpret_cast<char*>(head), sizeof head)) return {};
    auto field = [&](int i) { return XwdCard32(head + 4 * i, true); };
    const uint32_t headerSize = field(0), screenWidth = field(4), screenHeight = field(5), byteOrder = field(7),
                   bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
    if (bitsPerPixel != 32 || x < 0 || y < 0 || width <= 0 || height <= 0 ||
        static_cast<uint32_t>(x + width) > screenWidth || static_cast<uint32_t>(y + height) > screenHeight)
        return {};
    QImage out(width, height, QImage::Format_RGB32);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 4);
    for (int r = 0; r < height; ++r) {
        f.seekg(static_cast<std::streamoff>(headerSize + colours * 12 + static_cast<uint32_t>(y + r) * bytesPerLine +
                                            static_cast<uint32_t>(x) * 4));
        if (!f.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size()))) return {};
        for (int c = 0; c < width; ++c)
            out.setPixel(c, r, XwdCard32(row.data() + 4 * c, byteOrder != 0) | 0xff000000u);
    }
    return out;
}

inline int ColourDistance(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// How much of what a window draws the screen shows: of the pixels of its
// own drawing that stand out from its background (its text, lines and
// boxes), the share the screen has too.
struct Judgement {
    int ink = 0;
    int shown = 0;
    double Share() const { return ink == 0 ? 0.0 : static_cast<double>(shown) / ink; }
};

inline Judgement JudgeShown(const QImage& drawn, const QImage& screen, QRgb background) {
    Judgement j;
    const bool read = screen.size() == drawn.size();
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb d = drawn.pixel(x, y);
            if (ColourDistance(d, background) < 96) continue;
            ++j.ink;
            if (read && ColourDistance(d, screen.pixel(x, y)) <= 48) ++j.shown;
        }
    return j;
}

}  // namespace testsupport
