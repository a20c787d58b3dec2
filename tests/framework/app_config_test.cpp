#include "app_config.h"
#include "framework/assets.h"
#include "framework/headless/headless_backend.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>

namespace velkar {
namespace {

using framework::find_header;

std::string policy_hash_of(std::string const& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    unsigned char encoded[64] {};
    int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

TEST(AppConfig, DescribesVelkarAndItsMainWindow)
{
    auto context = build_app_context();
    EXPECT_EQ(context.config.product_name, "Velkar");
    EXPECT_EQ(context.config.version, "0.1.0");
    EXPECT_EQ(context.config.identifier, "br.com.velkar.app");
    ASSERT_EQ(context.config.windows.size(), 1u);
    auto const& main = context.config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Velkar");
    EXPECT_EQ(main.size, (framework::Size { 1200, 760, true }));
    EXPECT_EQ(main.min_size, (framework::Size { 960, 600, true }));
    EXPECT_FALSE(main.position);
    EXPECT_FALSE(main.center);
    EXPECT_TRUE(main.resizable && main.decorations && main.visible && main.focus);
    EXPECT_FALSE(main.transparent || main.always_on_top || main.skip_taskbar);
    EXPECT_EQ(main.background, (framework::Rgba { 11, 13, 18, 255 }));
    EXPECT_EQ(context.permissions.windows,
        (std::vector<std::string> { "main", "painel", "controle", "camera", "destaque" }));
    EXPECT_NE(std::ranges::find(context.permissions.commands, "plugin:window|start_dragging"),
        context.permissions.commands.end());
}

TEST(AppConfig, TheDevelopmentPolicyDiffersOnlyWhereTheDevelopmentServerNeedsIt)
{
    std::string dev(DEVELOPMENT_POLICY);
    auto replace = [&](std::string const& from, std::string const& to) {
        auto at = dev.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        dev.replace(at, from.size(), to);
    };
    replace("default-src 'self' http://localhost:1420;", "default-src 'self';");
    replace("style-src 'self' 'unsafe-inline';", "style-src 'self';");
    replace("ipc://localhost ws://localhost:1420 http://localhost:1420", "ipc://localhost");
    EXPECT_EQ(dev, RELEASE_POLICY);
}

TEST(AppConfig, TheDefaultIconIsA128PixelPng)
{
    auto png = default_icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_TRUE(icon);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 128);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 128);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
    // Transparent corner, opaque centre.
    auto const* pixels = gdk_pixbuf_get_pixels(icon);
    int stride = gdk_pixbuf_get_rowstride(icon);
    EXPECT_EQ(pixels[3], 0);
    EXPECT_EQ(pixels[64 * stride + 64 * 4 + 3], 255);
    g_object_unref(loader);
}

TEST(PackagedPages, HoldExactlyWhatTheDocumentRefersToWithTheScriptHashes)
{
    auto table = framework::embedded_assets();
    auto const* index = table.find("/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->content_type, "text/html");
    auto document = framework::decode_asset(*index);
    ASSERT_TRUE(document);
    EXPECT_NE(document->find("<html lang=\"pt-BR\">"), std::string::npos);

    std::regex reference(R"re((?:src|href)="(/assets/[^"]+)")re");
    std::vector<std::string> hashes;
    int referenced = 0;
    for (auto it = std::sregex_iterator(document->begin(), document->end(), reference); it != std::sregex_iterator();
         ++it) {
        ++referenced;
        auto path = (*it)[1].str();
        auto const* asset = table.find(path);
        ASSERT_TRUE(asset) << path;
        auto decoded = framework::decode_asset(*asset);
        ASSERT_TRUE(decoded) << path;
        EXPECT_EQ(decoded->size(), asset->decoded_size);
        EXPECT_LT(asset->brotli.size(), asset->decoded_size) << path;
        if (path.ends_with(".js")) {
            EXPECT_EQ(asset->content_type, "text/javascript");
            hashes.push_back(policy_hash_of(*decoded));
        } else {
            EXPECT_EQ(asset->content_type, "text/css");
        }
        // Names are exact: another letter case is not found.
        std::string upper = path;
        for (auto& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_FALSE(table.find(upper));
    }
    EXPECT_EQ(referenced, 2);
    ASSERT_EQ(hashes.size(), 1u);
    ASSERT_EQ(table.script_hashes.size(), 1u);
    EXPECT_EQ(table.script_hashes[0], hashes[0]);
    EXPECT_EQ(table.script_hashes[0].size(), 53u);
}

TEST(PackagedPages, TheDocumentResponseCarriesTheReleasePolicyWithTheScriptHash)
{
    auto context = build_app_context();
    auto hash = std::string(context.assets.script_hashes[0]);
    auto backend = std::make_shared<framework::headless::HeadlessBackend>();
    framework::Builder builder;
    auto app = builder.build(context, backend);
    ASSERT_TRUE(app);
    for (auto path : { "/", "/gravar", "/index.html#/painel" }) {
        auto response = backend->request("vlk-app", path);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(find_header(response->headers, "Content-Security-Policy"),
            std::string(RELEASE_POLICY) + "; script-src 'self' " + hash)
            << path;
    }
}

}
}
