#pragma once

// The fixed description of the program that the framework needs before anything runs: identity, the windows
// declared up front, the page policy, the built-in command grant, the packaged pages and the default icon.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::framework {

/// A size in pixels. Logical pixels are multiplied by the window's scale factor (Xft.dpi / 96) to give the
/// physical pixels of the screen; GTK itself always runs at scale 1 here.
struct Size {
    double width { 0 };
    double height { 0 };
    bool logical { true };

    bool operator==(Size const&) const = default;
};

/// A position of a window's top-left corner on the virtual screen (see Size for logical and physical).
struct Position {
    double x { 0 };
    double y { 0 };
    bool logical { true };

    bool operator==(Position const&) const = default;
};

/// A rectangle in physical pixels of a window (its top-left corner is 0,0).
struct Rect {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };

    bool operator==(Rect const&) const = default;
};

struct Rgba {
    std::uint8_t red { 0 };
    std::uint8_t green { 0 };
    std::uint8_t blue { 0 };
    std::uint8_t alpha { 255 };

    bool operator==(Rgba const&) const = default;
};

/// Everything a new window is built from. Unset values keep the framework's defaults.
struct WindowOptions {
    std::string label;
    /// A page of ours: a path with an optional fragment route ("index.html", "index.html#/painel"), served from
    /// the packaged-page scheme (or from the development server when the configuration names one).
    std::string url { "index.html" };
    std::string title;
    Size size { 800, 600, true };
    std::optional<Size> min_size;
    std::optional<Size> max_size;
    /// Unset: the system places the window.
    std::optional<Position> position;
    bool center { false };
    bool resizable { true };
    bool maximizable { true };
    bool minimizable { true };
    bool closable { true };
    bool decorations { true };
    bool shadow { true };
    /// Transparent window and page background (a compositing manager is needed to see through it).
    bool transparent { false };
    bool always_on_top { false };
    bool skip_taskbar { false };
    bool visible { true };
    bool focus { true };
    /// Pointer input passes through the window to what lies below it.
    bool ignore_cursor_events { false };
    /// A popup outside the window manager's care (override-redirect on X11): never moved, framed, focused or
    /// maximised by it. For overlays that cover a whole monitor.
    bool popup { false };
    std::optional<Rgba> background;
};

/// One packaged file: its Brotli stream and what it decodes to.
struct Asset {
    std::string_view path; ///< "/index.html", "/assets/index-AbCd1234.js"
    std::span<std::uint8_t const> brotli;
    std::size_t decoded_size { 0 };
    std::string_view content_type;
};

/// The packaged pages built into the executable (see framework/assets.h for serving them).
struct AssetTable {
    /// Exact, case-sensitive lookup of a request path; null when absent.
    Asset const* (*find)(std::string_view path) { nullptr };
    /// The policy sources of the module scripts: "'sha256-…'".
    std::span<std::string_view const> script_hashes;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    /// Reverse-domain name; it names the per-user folders, so it never changes.
    std::string identifier;
    /// Built by the framework, in this order, before the setup step runs.
    std::vector<WindowOptions> windows;
    /// The release page policy (without script-src, which the document response adds).
    std::string csp;
    /// The policy of a development build, served by the development server itself.
    std::string dev_csp;
    /// When set ("http://localhost:1420"), windows load their pages from this server instead of the packaged ones.
    std::optional<std::string> dev_url;
};

/// Which windows may call the framework's built-in "plugin:" commands, and which ones.
struct Permissions {
    std::vector<std::string> windows;
    std::vector<std::string> commands; ///< "plugin:window|start_dragging", ...
};

struct Context {
    AppConfig config;
    AssetTable assets;
    /// PNG bytes of the default window (and tray) icon; empty for none.
    std::vector<std::uint8_t> default_icon_png;
    Permissions permissions;
};

}
