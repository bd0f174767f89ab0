// Module resources: the program's table of menus, accelerator tables and
// icons, and the decoding of a bitmap-array icon file into images.

#include "core.h"

#include <cstring>
#include <optional>
#include <set>

/* PmModuleResources: the resource table of a program that has none.  A
 * program's own definition takes its place. */
extern "C" __attribute__((weak)) const RESOURCEENTRY* PmModuleResources(void) {
    static const RESOURCEENTRY none[] = {{0, 0, nullptr, 0}};
    return none;
}

namespace pm::core {

const RESOURCEENTRY* findResource(ULONG type, ULONG id) {
    const RESOURCEENTRY* entry = PmModuleResources();
    for (; entry && entry->type != 0; ++entry) {
        if (entry->type == type && entry->id == id) return entry;
    }
    return nullptr;
}

std::vector<MenuItem> menuFromResource(const MENUTEMPLATE& menu) {
    std::vector<MenuItem> items;
    if (!menu.aItems) return items;
    items.reserve(menu.cItems);
    for (ULONG i = 0; i < menu.cItems; ++i) {
        const MENUTEMPLATEITEM& t = menu.aItems[i];
        items.push_back(MenuItem{t.ulLevel, t.afStyle, t.afAttribute, t.id, t.pszText ? t.pszText : ""});
    }
    return items;
}

// ---- Bitmap-array icon files ------------------------------------------------
//
// A chain of array headers, each followed by two bitmap headers: the mask
// (1 bit, twice the icon's height: XOR mask in the lower half, AND mask in
// the upper) with its 2-entry colour table, and the colour image with its
// table.  Little-endian; offsets count from the start of the file; rows are
// stored bottom-up and padded to 4 bytes.  Every read is checked against
// the file's size, so a damaged file gives the images before the damage.

namespace {

constexpr std::size_t kArrayHeaderSize = 14;   // usType, cbSize, offNext, cxDisplay, cyDisplay
constexpr std::size_t kBitmapHeaderSize = 26;  // file header 14 + info header 12
constexpr int kMaxIconSide = 1024;
constexpr std::size_t kMaxImages = 64;

class Reader {
public:
    Reader(const void* data, std::size_t size) : m_data(static_cast<const std::uint8_t*>(data)), m_size(size) {}

    bool has(std::size_t offset, std::size_t count) const {
        return offset <= m_size && count <= m_size - offset;
    }
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(m_data[at] | (m_data[at + 1] << 8)); }
    std::uint32_t u32(std::size_t at) const {
        return static_cast<std::uint32_t>(m_data[at]) | (static_cast<std::uint32_t>(m_data[at + 1]) << 8) |
               (static_cast<std::uint32_t>(m_data[at + 2]) << 16) | (static_cast<std::uint32_t>(m_data[at + 3]) << 24);
    }
    std::uint8_t byte(std::size_t at) const { return m_data[at]; }
    std::size_t size() const { return m_size; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

struct BitmapHeader {
    int hotX = 0;
    int hotY = 0;
    std::size_t offBits = 0;
    int cx = 0;
    int cy = 0;
    int bitCount = 0;
    std::size_t paletteAt = 0;  // the colour table follows the header
    std::size_t paletteSize = 0;
};

std::size_t rowBytes(int width, int bitCount) {
    return ((static_cast<std::size_t>(width) * bitCount + 31) / 32) * 4;
}

std::optional<BitmapHeader> readBitmapHeader(const Reader& r, std::size_t at) {
    if (!r.has(at, kBitmapHeaderSize)) return std::nullopt;
    if (r.byte(at) != 'C' || r.byte(at + 1) != 'I') return std::nullopt;
    if (r.u32(at + 2) != kBitmapHeaderSize || r.u32(at + 14) != 12) return std::nullopt;
    BitmapHeader h;
    h.hotX = static_cast<std::int16_t>(r.u16(at + 6));
    h.hotY = static_cast<std::int16_t>(r.u16(at + 8));
    h.offBits = r.u32(at + 10);
    h.cx = r.u16(at + 18);
    h.cy = r.u16(at + 20);
    if (r.u16(at + 22) != 1) return std::nullopt;
    h.bitCount = r.u16(at + 24);
    if (h.bitCount != 1 && h.bitCount != 4 && h.bitCount != 8) return std::nullopt;
    h.paletteAt = at + kBitmapHeaderSize;
    h.paletteSize = std::size_t{1} << h.bitCount;
    if (!r.has(h.paletteAt, 3 * h.paletteSize)) return std::nullopt;
    if (h.cx == 0 || h.cy == 0) return std::nullopt;
    if (!r.has(h.offBits, rowBytes(h.cx, h.bitCount) * static_cast<std::size_t>(h.cy))) return std::nullopt;
    return h;
}

// The palette index of pixel (x, row) of a bottom-up bitmap.
unsigned pixelIndex(const Reader& r, const BitmapHeader& h, int x, int storedRow) {
    std::size_t rowAt = h.offBits + rowBytes(h.cx, h.bitCount) * static_cast<std::size_t>(storedRow);
    std::size_t bit = static_cast<std::size_t>(x) * h.bitCount;
    std::uint8_t b = r.byte(rowAt + bit / 8);
    unsigned shift = 8 - h.bitCount - (bit % 8);
    return (b >> shift) & ((1u << h.bitCount) - 1);
}

std::uint32_t paletteColour(const Reader& r, const BitmapHeader& h, unsigned index) {
    std::size_t at = h.paletteAt + 3 * index;
    std::uint32_t blue = r.byte(at), green = r.byte(at + 1), red = r.byte(at + 2);
    return 0xFF000000u | (red << 16) | (green << 8) | blue;
}

std::optional<IconImage> decodeImage(const Reader& r, std::size_t at) {
    std::size_t maskAt = at + kArrayHeaderSize;
    auto mask = readBitmapHeader(r, maskAt);
    if (!mask || mask->bitCount != 1) return std::nullopt;
    std::size_t colourAt = mask->paletteAt + 3 * mask->paletteSize;
    auto colour = readBitmapHeader(r, colourAt);
    if (!colour) return std::nullopt;
    int cx = colour->cx, cy = colour->cy;
    if (mask->cx != cx || mask->cy != 2 * cy || cx > kMaxIconSide || cy > kMaxIconSide) return std::nullopt;

    IconImage image;
    image.width = cx;
    image.height = cy;
    image.hotX = mask->hotX;
    image.hotY = mask->hotY;
    image.displayWidth = r.u16(at + 10);
    image.displayHeight = r.u16(at + 12);
    image.argb.resize(static_cast<std::size_t>(cx) * cy);
    for (int y = 0; y < cy; ++y) {
        int stored = cy - 1 - y;  // rows are stored bottom-up
        for (int x = 0; x < cx; ++x) {
            bool xorBit = pixelIndex(r, *mask, x, stored) != 0;
            bool andBit = pixelIndex(r, *mask, x, stored + cy) != 0;
            std::uint32_t argb;
            if (andBit)
                argb = xorBit ? 0xFF000000u : 0x00000000u;
            else
                argb = paletteColour(r, *colour, pixelIndex(r, *colour, x, stored));
            image.argb[static_cast<std::size_t>(y) * cx + x] = argb;
        }
    }
    return image;
}

}  // namespace

std::vector<IconImage> decodeIcons(const void* data, std::size_t size) {
    std::vector<IconImage> images;
    if (!data) return images;
    Reader r(data, size);
    std::set<std::size_t> seen;
    std::size_t at = 0;
    while (images.size() < kMaxImages && seen.insert(at).second) {
        if (!r.has(at, kArrayHeaderSize)) break;
        if (r.byte(at) != 'B' || r.byte(at + 1) != 'A' || r.u32(at + 2) != 40) break;
        auto image = decodeImage(r, at);
        if (!image) break;
        images.push_back(std::move(*image));
        std::uint32_t next = r.u32(at + 6);
        if (next == 0) break;
        at = next;
    }
    return images;
}

}  // namespace pm::core
