// The program's resources as the frame gets them: menu, accelerator table
// (translated in the loop) and the icon decoded from its bitmap-array file.

#include "core.h"
#include "core_fixture.h"

#include <cstdint>
#include <vector>

namespace {

// ---- A bitmap-array icon file, built byte by byte -----------------------------

// Pixels top row first: a palette index, or one of the two mask cases.
constexpr int kClear = -1;  // AND 1, XOR 0
// Both mask cases are negative so they cannot clash with palette indexes 0 to 15.
constexpr int kBlack = -2;  // AND 1, XOR 1

// Holds cx * cy pixels, row by row, so pixel (x, y) is pixels[y * cx + x]. The same record feeds
// iconFile and is later compared with the decoder's result.
struct TestImage {
    int cx, cy, hotX, hotY, displayCx, displayCy;
    std::vector<int> pixels;
};

// Little-endian byte writer. Multi-byte values are split by hand, so the bytes do not depend on
// the host's byte order or struct padding.
class Bytes {
public:
    void u8(unsigned v) { data.push_back(static_cast<std::uint8_t>(v)); }
    void u16(unsigned v) {
        u8(v & 0xFF);
        u8(v >> 8);
    }
    void u32(std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    // Overwrites four bytes already written, for offsets that are known only later. The caller
    // must have reserved them: at + 4 may not exceed the current size.
    void put32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) data[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    std::vector<std::uint8_t> data;
};

// Bytes in one bitmap row, padded to a multiple of four. Nine pixels at 4 bits are 36 bits, which
// need two 32-bit words, so 8 bytes; at 1 bit they need 4.
std::size_t rowBytes(int cx, int bits) { return ((static_cast<std::size_t>(cx) * bits + 31) / 32) * 4; }

// Palette entry i: red = 16 * i, green = 255 - 16 * i, blue = i.
std::uint32_t paletteArgb(int i) {
    // Alpha is always full. Index 1 gives 0xFF10EF01 and index 15 gives 0xFFF00F0F; beyond 15 the
    // red part would no longer fit its byte.
    return 0xFF000000u | (static_cast<std::uint32_t>(16 * i) << 16) | (static_cast<std::uint32_t>(255 - 16 * i) << 8) |
           static_cast<std::uint32_t>(i);
}

// Works in two passes: first the chained headers and palettes of every image, then the pixel bits
// of every image. Offsets count from the start of the file and are written as zero until their
// target's position is known.
std::vector<std::uint8_t> iconFile(const std::vector<TestImage>& images) {
    Bytes b;
    std::vector<std::size_t> nextFields, maskOffFields, colourOffFields;
    for (const TestImage& img : images) {
        std::size_t start = b.data.size();
        // Links the previous image to this one. The last image's field is never patched, and its
        // zero ends the chain.
        if (!nextFields.empty()) b.put32(nextFields.back(), static_cast<std::uint32_t>(start));
        b.u8('B'), b.u8('A'), b.u32(40);
        nextFields.push_back(b.data.size());
        b.u32(0);
        b.u16(img.displayCx), b.u16(img.displayCy);
        // Writes one 26-byte bitmap header and records where its bits offset sits, 10 bytes in.
        // Width, height and bit count follow at 18, 20 and 24; the damage cases below rely on
        // these positions.
        auto header = [&](int cy, int bits, std::vector<std::size_t>& offField) {
            b.u8('C'), b.u8('I'), b.u32(26), b.u16(img.hotX), b.u16(img.hotY);
            offField.push_back(b.data.size());
            b.u32(0);
            b.u32(12), b.u16(img.cx), b.u16(cy), b.u16(1), b.u16(bits);
        };
        // The mask bitmap is twice the image's height because it stacks the XOR rows and the AND
        // rows.
        header(2 * img.cy, 1, maskOffFields);
        b.u8(0), b.u8(0), b.u8(0), b.u8(255), b.u8(255), b.u8(255);
        header(img.cy, 4, colourOffFields);
        for (int i = 0; i < 16; ++i) b.u8(i), b.u8(255 - 16 * i), b.u8(16 * i);  // blue, green, red
    }
    // Needs the first pass finished, since the recorded positions are indexed by image number. The
    // last bytes of the file are therefore the last image's colour rows, and any cut damages that
    // image.
    for (std::size_t n = 0; n < images.size(); ++n) {
        const TestImage& img = images[n];
        auto at = [&](int x, int y) { return img.pixels[static_cast<std::size_t>(y) * img.cx + x]; };
        b.put32(maskOffFields[n], static_cast<std::uint32_t>(b.data.size()));
        for (int half = 0; half < 2; ++half) {  // XOR rows, then AND rows, each bottom-up
            for (int y = img.cy - 1; y >= 0; --y) {
                std::vector<std::uint8_t> row(rowBytes(img.cx, 1));
                for (int x = 0; x < img.cx; ++x) {
                    int p = at(x, y);
                    bool bit = half == 0 ? p == kBlack : (p == kBlack || p == kClear);
                    // The leftmost pixel is the highest bit: x = 8 in the nine-pixel image sets
                    // 0x80 in the second byte.
                    if (bit) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                }
                b.data.insert(b.data.end(), row.begin(), row.end());
            }
        }
        b.put32(colourOffFields[n], static_cast<std::uint32_t>(b.data.size()));
        for (int y = img.cy - 1; y >= 0; --y) {
            std::vector<std::uint8_t> row(rowBytes(img.cx, 4));
            for (int x = 0; x < img.cx; ++x) {
                // Mask cases have no colour of their own, so they are stored as index 0; only the
                // mask tells them from a real index 0.
                int p = std::max(at(x, y), 0);
                // Two pixels share a byte, the left one in the high half: indexes 1 and 2 give
                // 0x12.
                row[x / 2] |= static_cast<std::uint8_t>(x % 2 ? p : p << 4);
            }
            b.data.insert(b.data.end(), row.begin(), row.end());
        }
    }
    return b.data;
}

// Width 4 fits one mask byte, while 9 spills into a second one and leaves a half-used colour byte.
// Display size and hot spot differ between the images, so mixing up the two would show.
const std::vector<TestImage> kImages = {
    {4, 2, 1, 0, 32, 32, {kClear, kBlack, 1, 2, 3, 4, 5, 15}},
    {9, 3, 4, 1, 40, 40, {0, 1, 2, 3, 4, 5, 6, 7, 8,                    //
                          kClear, kClear, kClear, kBlack, 9, 10, 11, 12, 13,  //
                          14, 15, 14, 15, kBlack, kClear, 1, 1, 1}},
};

// The clear case expects zero alpha; everything else is opaque.
std::uint32_t expectedArgb(int p) {
    if (p == kClear) return 0x00000000u;
    if (p == kBlack) return 0xFF000000u;
    return paletteArgb(p);
}

void expectImage(const pm::IconImage& got, const TestImage& want) {
    EXPECT_EQ(got.width, want.cx);
    EXPECT_EQ(got.height, want.cy);
    EXPECT_EQ(got.hotX, want.hotX);
    EXPECT_EQ(got.hotY, want.hotY);
    EXPECT_EQ(got.displayWidth, want.displayCx);
    EXPECT_EQ(got.displayHeight, want.displayCy);
    // Stops this helper before the loop could index past a short result. The calling test still
    // carries on.
    ASSERT_EQ(got.argb.size(), want.pixels.size());
    for (std::size_t i = 0; i < want.pixels.size(); ++i)
        EXPECT_EQ(got.argb[i], expectedArgb(want.pixels[i])) << "pixel " << i % want.cx << "," << i / want.cx;
}

// Built during static initialization from kImages, so it must stay defined after it in this file.
const std::vector<std::uint8_t> kIcon = iconFile(kImages);

// ---- The program's resources -----------------------------------------------

const MENUTEMPLATEITEM kMenuItems[] = {
    {0, MIS_SUBMENU | MIS_TEXT, 0, 10, "~File"},
    {1, MIS_TEXT, 0, 19, "E~xit\tF3"},
};
// The count must match the number of items in the array.
const MENUTEMPLATE kMenu = {850, 2, kMenuItems};
const ACCEL kAccels[] = {
    {AF_VIRTUALKEY, VK_F3, 19},
    {AF_CHAR | AF_CONTROL, 'q', 20},
};
const ACCELTABLE kAccelTable = {850, 2, kAccels};

}  // namespace

extern "C" const RESOURCEENTRY* PmModuleResources(void) {
    // Filled on the first call, when kIcon must already be built, because its address and size are
    // taken then. The all-zero entry ends the table.
    static const RESOURCEENTRY table[] = {
        {RT_MENU, 1, &kMenu, sizeof kMenu},
        {RT_ACCELTABLE, 1, &kAccelTable, sizeof kAccelTable},
        {RT_POINTER, 1, kIcon.data(), static_cast<ULONG>(kIcon.size())},
        {0, 0, nullptr, 0},
    };
    return table;
}

namespace {

MRESULT ClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return WinDefWindowProc(hwnd, msg, mp1, mp2); }

class Resources : public CoreTest {
protected:
    // The class has to be registered before makeFrame can create a client of it.
    void SetUp() override {
        CoreTest::SetUp();
        ASSERT_TRUE(WinRegisterClass(hab, "Client", ClientProc, 0, 0));
    }

    HWND makeFrame(ULONG flags) {
        // The id 1 passed here is the one under which the menu, accelerator table and icon are
        // listed in PmModuleResources. The call also fills in client, which the editor needs as
        // its parent and owner.
        HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "Client", "Brantisel", 0, 0, 1, &client);
        editor = WinCreateWindow(client, WC_MLE, "", 0, 0, 0, 0, 0, client, HWND_TOP, 2, nullptr, nullptr);
        return frame;
    }

    // Posts a key to the editor and returns the message the loop hands out.
    QMSG key(USHORT fs, USHORT ch, USHORT vk) {
        // Goes to the editor rather than the client, so a command addressed to the client proves
        // that the loop redirected it.
        WinPostMsg(editor, WM_CHAR, MPFROMSHORT(fs), MPFROM2SHORT(ch, vk));
        QMSG qmsg{};
        // The filter accepts any message, so the tests count on this key being next in the queue.
        EXPECT_TRUE(WinGetMsg(hab, &qmsg, 0, 0, 0));
        return qmsg;
    }

    HWND client = 0, editor = 0;
};

TEST_F(Resources, FrameGetsMenuAndEveryIconImage) {
    HWND frame = makeFrame(FCF_STANDARD);
    const auto* record = null->window(frame);
    ASSERT_NE(record, nullptr);
    const pm::FrameSpec& frameSpec = record->frame;
    EXPECT_EQ(frameSpec.title, "Brantisel");
    // Must stop the test on a mismatch, since item 1 is read next.
    ASSERT_EQ(frameSpec.menu.size(), 2u);
    EXPECT_EQ(frameSpec.menu[1].level, 1u);
    EXPECT_EQ(frameSpec.menu[1].id, 19);
    EXPECT_EQ(frameSpec.menu[1].text, "E~xit\tF3");
    EXPECT_EQ(frameSpec.menuCodepage, 850u);
    ASSERT_EQ(frameSpec.icons.size(), 2u);
    expectImage(frameSpec.icons[0], kImages[0]);
    expectImage(frameSpec.icons[1], kImages[1]);
}

TEST_F(Resources, FrameWithoutTheFlagsGetsNoMenuOrIcon) {
    // Asks for the same resource id as the other tests, so only the missing flags can explain the
    // empty results.
    HWND frame = makeFrame(FCF_TITLEBAR);
    EXPECT_TRUE(null->window(frame)->frame.menu.empty());
    EXPECT_TRUE(null->window(frame)->frame.icons.empty());
}

TEST_F(Resources, AcceleratorBecomesTheClientsCommandWhereverTheFocusIs) {
    makeFrame(FCF_STANDARD);
    struct Case {
        USHORT fs;
        USHORT ch;
        USHORT vk;
        USHORT command;  // 0: stays a WM_CHAR
    } cases[] = {
        {KC_VIRTUALKEY, 0, VK_F3, 19},
        {KC_VIRTUALKEY | KC_PREVDOWN, 0, VK_F3, 19},
        {KC_VIRTUALKEY | KC_SHIFT, 0, VK_F3, 0},  // modifiers must match exactly
        {KC_VIRTUALKEY | KC_KEYUP, 0, VK_F3, 0},
        {KC_VIRTUALKEY, 0, VK_F4, 0},
        {KC_CHAR | KC_CTRL, 'q', 0, 20},
        {KC_CHAR | KC_CTRL, 'Q', 0, 20},
        {KC_CHAR, 'q', 0, 0},
    };
    // All cases share one frame and queue; each key takes out exactly one message, so none is left
    // to disturb the next case.
    for (const Case& c : cases) {
        QMSG m = key(c.fs, c.ch, c.vk);
        if (c.command) {
            EXPECT_EQ(m.msg, static_cast<ULONG>(WM_COMMAND)) << std::hex << c.fs << " " << c.vk;
            EXPECT_EQ(m.hwnd, client);
            EXPECT_EQ(SHORT1FROMMP(m.mp1), c.command);
            EXPECT_EQ(SHORT1FROMMP(m.mp2), CMDSRC_ACCELERATOR);
        } else {
            EXPECT_EQ(m.msg, static_cast<ULONG>(WM_CHAR)) << std::hex << c.fs << " " << c.vk;
            EXPECT_EQ(m.hwnd, editor);
        }
    }
}

TEST_F(Resources, NoAcceleratorsWithoutTheFlag) {
    // The menu flag is set on purpose: having a menu alone must not turn on F3, even though its
    // item uses the same command 19.
    makeFrame(FCF_TITLEBAR | FCF_MENU);
    EXPECT_EQ(key(KC_VIRTUALKEY, 0, VK_F3).msg, static_cast<ULONG>(WM_CHAR));
}

// ---- Damaged icon files ------------------------------------------------------

TEST(IconFile, EveryTruncationGivesTheImagesBeforeIt) {
    // Cut the file at every length: what decodes is a correct prefix of
    // the images, growing with the length, and all of them only when whole.
    std::size_t before = 0;
    for (std::size_t size = 0; size <= kIcon.size(); ++size) {
        // A copy of exactly the cut size, so that nothing of the rest of the file follows the
        // data.
        std::vector<std::uint8_t> prefix(kIcon.begin(), kIcon.begin() + static_cast<long>(size));
        auto images = pm::core::decodeIcons(prefix.data(), prefix.size());
        ASSERT_GE(images.size(), before) << size;
        before = images.size();
        // Both images may appear only at full length, because the final byte belongs to the second
        // image's colour bits.
        EXPECT_EQ(images.size() == 2, size == kIcon.size()) << size;
        for (std::size_t i = 0; i < images.size(); ++i) expectImage(images[i], kImages[i]);
    }
}

TEST(IconFile, DamagedHeadersStopTheChain) {
    auto put32 = [](std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // Reads the first image's next field. Each image's headers and palettes take 14 + 26 + 6 + 26
    // + 48 bytes, so this is 120.
    std::size_t second = kIcon[6] | (kIcon[7] << 8) | (kIcon[8] << 16) | (kIcon[9] << 24);
    // Offsets in the cases add up the layout: 14 bytes of array header, a 26-byte mask header, 6
    // bytes of mask palette, then the colour header. A bad link keeps the images already read,
    // while a bad header loses its own image and those after it.
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        std::size_t images;
    } cases[] = {
        {"second points at itself", [&](auto& f) { put32(f, second + 6, static_cast<std::uint32_t>(second)); }, 2},
        {"second points past the end", [&](auto& f) { put32(f, second + 6, 0xFFFFFFF0u); }, 2},
        {"first points into its own header", [&](auto& f) { put32(f, 6, 3); }, 1},
        {"first is the last", [&](auto& f) { put32(f, 6, 0); }, 1},
        {"bits past the end", [&](auto& f) { put32(f, second + 14 + 10, 0xFFFFFFFFu); }, 1},
        {"mask not 1 bit", [&](auto& f) { f[14 + 24] = 4; }, 0},
        {"colour of 32 bits", [&](auto& f) { f[14 + 26 + 6 + 24] = 32; }, 0},
        {"wrong type", [&](auto& f) { f[0] = 'X'; }, 0},
        {"height not doubled", [&](auto& f) { f[14 + 20] = 3; }, 0},
        {"zero width", [&](auto& f) { f[14 + 26 + 6 + 18] = 0; f[14 + 18] = 0; }, 0},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so the damage does not add up.
        std::vector<std::uint8_t> file = kIcon;
        c.damage(file);
        EXPECT_EQ(pm::core::decodeIcons(file.data(), file.size()).size(), c.images) << c.what;
    }
    // A null pointer must give no images even when the size claims there is data.
    EXPECT_TRUE(pm::core::decodeIcons(nullptr, 100).empty());
}

}  // namespace
