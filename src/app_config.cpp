/*
 * Fills the framework context from the header's constants and the embedded pages, and draws the
 * icon in code. build_app_context takes the icon from default_icon_png, which paints an RGBA
 * buffer pixel by pixel and passes it to encode_png; that builds the scanlines, wraps them in a
 * zlib stream and writes the PNG chunks. The only state kept between calls is the constant CRC
 * table.
 */
#include "app_config.h"

#include "framework/assets.h"
#include "platform/folders.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace velkar {

namespace {

std::uint32_t crc32(std::uint8_t const* data, std::size_t size, std::uint32_t crc = 0)
{
    // Built once, on first use; entry n is the CRC remainder of the single byte n, so the loop
    // below advances a byte per step instead of a bit.
    static auto const TABLE = [] {
        std::array<std::uint32_t, 256> table {};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        return table;
    }();
    // This inversion undoes the one at the end, so passing an earlier result as `crc` continues it
    // over the next bytes.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = TABLE[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    // Most significant byte first, as PNG and the zlib checksum need: 128 gives 00 00 00 80.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void chunk(std::vector<std::uint8_t>& png, char const (&type)[5], std::vector<std::uint8_t> const& data)
{
    // The length counts the data alone, while the CRC covers type and data, hence the joined
    // buffer. `type + 4` leaves out the literal's closing NUL.
    put32(png, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    put32(png, crc32(typed.data(), typed.size()));
}

/// An RGBA image as a PNG with stored (uncompressed) deflate blocks: small enough for an icon, and no zlib.
std::vector<std::uint8_t> encode_png(int size, std::vector<std::uint8_t> const& rgba)
{
    // `rgba` must hold size * size * 4 bytes. PNG wants a filter byte before each row, so a size
    // of 128 gives 128 * 513 = 65664 raw bytes.
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < size; ++y) {
        raw.push_back(0); // No filter.
        raw.insert(raw.end(), rgba.begin() + y * size * 4, rgba.begin() + (y + 1) * size * 4);
    }
    std::vector<std::uint8_t> z { 0x78, 0x01 };
    for (std::size_t at = 0; at < raw.size();) {
        // A stored block has a 16-bit length, so 65664 raw bytes become blocks of 65535 and 129,
        // and only the second carries the final bit.
        std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);
        // Length and complement go low byte first, unlike the PNG fields: 129 is written 81 00 7E
        // FF.
        z.push_back(static_cast<std::uint8_t>(n & 0xFF));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n & 0xFF));
        z.push_back(static_cast<std::uint8_t>((~n >> 8) & 0xFF));
        z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
        at += n;
    }
    // Adler-32 over the raw bytes, without the block headers. The modulo keeps both sums under
    // 2^16, so they pack into one word without overlap.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (auto byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, b << 16 | a);

    std::vector<std::uint8_t> png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    std::vector<std::uint8_t> header;
    put32(header, static_cast<std::uint32_t>(size));
    put32(header, static_cast<std::uint32_t>(size));
    header.insert(header.end(), { 8, 6, 0, 0, 0 }); // 8-bit RGBA.
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    return png;
}

}

std::vector<std::uint8_t> default_icon_png()
{
    // A dark rounded square with a red recording dot.
    constexpr int SIZE = 128;
    std::vector<std::uint8_t> rgba(SIZE * SIZE * 4, 0);
    // Turns a signed distance to an edge (negative inside) into opacity over a one-pixel ramp:
    // -0.5 gives 1, 0 gives 0.5, 0.5 gives 0.
    auto coverage = [](double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); };
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            double px = x + 0.5;
            double py = y + 0.5;
            // Rounded square: 8 px margin, 24 px corner radius.
            double qx = std::max(std::abs(px - 64) - (56 - 24), 0.0);
            double qy = std::max(std::abs(py - 64) - (56 - 24), 0.0);
            // On the middle rows x = 8 gives qx = 55.5 - 32 = 23.5 and a distance of -0.5, fully
            // opaque; x = 7 gives 0.5, fully transparent.
            double square = std::sqrt(qx * qx + qy * qy) - 24;
            double dot = std::hypot(px - 64, py - 64) - 30;
            double s = coverage(square);
            double d = coverage(dot);
            auto* p = &rgba[(y * SIZE + x) * 4];
            double r = 0x14 * (1 - d) + 0xE5 * d;
            double g = 0x16 * (1 - d) + 0x3E * d;
            double bl = 0x1F * (1 - d) + 0x3E * d;
            p[0] = static_cast<std::uint8_t>(r);
            p[1] = static_cast<std::uint8_t>(g);
            p[2] = static_cast<std::uint8_t>(bl);
            // Alpha comes from the square alone: the dot lies wholly inside it and only changes
            // the colour.
            p[3] = static_cast<std::uint8_t>(std::lround(255 * s));
        }
    }
    return encode_png(SIZE, rgba);
}

// In development builds the value of VLK_DEV_SERVER only switches the fixed development address
// on; it is not used as the address.
framework::Context build_app_context()
{
    framework::Context context;
    auto& config = context.config;
    config.product_name = PRODUCT_NAME;
    config.version = PRODUCT_VERSION;
    config.identifier = platform::APP_IDENTIFIER;
    config.csp = RELEASE_POLICY;
    config.dev_csp = DEVELOPMENT_POLICY;
#ifndef NDEBUG
    // Development builds may take their pages from the Vite server (and then offer the web inspector).
    if (char const* dev = std::getenv("VLK_DEV_SERVER"); dev && *dev)
        config.dev_url = "http://localhost:1420";
#endif

    framework::WindowOptions main;
    main.label = MAIN_WINDOW;
    main.url = "index.html";
    main.title = PRODUCT_NAME;
    main.size = { 1200, 760, true };
    main.min_size = framework::Size { 960, 600, true };
    main.resizable = true;
    main.maximizable = true;
    main.minimizable = true;
    main.closable = true;
    main.decorations = true;
    main.shadow = true;
    main.transparent = false;
    main.always_on_top = false;
    main.skip_taskbar = false;
    main.visible = true;
    main.focus = true;
    main.background = framework::Rgba { 11, 13, 18, 255 };
    // `main` is moved from here, so its fields have to be set above.
    config.windows.push_back(std::move(main));

    context.assets = framework::embedded_assets();
    context.default_icon_png = default_icon_png();
    for (auto label : GRANTED_WINDOWS)
        context.permissions.windows.emplace_back(label);
    for (auto command : GRANTED_COMMANDS)
        context.permissions.commands.emplace_back(command);
    return context;
}

}
