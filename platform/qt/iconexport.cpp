// pm_iconexport: writes the images of a bitmap-array icon file as PNG files,
// one per size, laid out as an icon theme's folders.
//
//   pm_iconexport ICON OUTDIR NAME
//
// Each image goes to OUTDIR/<W>x<H>/apps/NAME.png, so that OUTDIR can be
// installed as it is into share/icons/hicolor.  The images are decoded by the same
// code that gives the frame window its icon, so the installed icons and the
// icon in the window's title bar and task list entry are the same pictures.
// When the file holds two images of one size (for different displays), the
// first one is written.  Exit code 0 when at least one image was written.

#include "driver.h"

#include <QImage>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

QImage toImage(const pm::IconImage& icon) {
    QImage picture(icon.width, icon.height, QImage::Format_ARGB32);
    for (int row = 0; row < icon.height; ++row)
        std::memcpy(picture.scanLine(row), icon.argb.data() + static_cast<std::size_t>(row) * icon.width,
                    static_cast<std::size_t>(icon.width) * sizeof(std::uint32_t));
    return picture;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ICON OUTDIR NAME\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file.good() && !file.eof()) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }

    const std::vector<pm::IconImage> icons = pm::core::decodeIcons(bytes.data(), bytes.size());
    std::set<std::pair<int, int>> written;
    for (const pm::IconImage& icon : icons) {
        if (icon.width <= 0 || icon.height <= 0 ||
            icon.argb.size() < static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height))
            continue;
        if (!written.insert({icon.width, icon.height}).second) continue;
        const std::filesystem::path folder = std::filesystem::path(argv[2]) /
                                             (std::to_string(icon.width) + "x" + std::to_string(icon.height)) / "apps";
        const std::string path = (folder / (std::string(argv[3]) + ".png")).string();
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error || !toImage(icon).save(QString::fromStdString(path), "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
    }
    if (written.empty()) {
        std::fprintf(stderr, "%s: %s holds no icon image\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
