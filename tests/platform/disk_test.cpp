/*
 * Compares the free space reported for a path with what statvfs says about the same volume.
 */
#include "platform/disk.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

namespace velkar::platform {
namespace {

    TEST(DiskFreeBytes, MeasuresAtTheNearestExistingAncestor)
    {
        test::TempDir dir;
        struct statvfs volume { };
        ASSERT_EQ(::statvfs(dir.path().c_str(), &volume), 0);
        // f_bavail counts blocks of f_frsize bytes; the cast comes first so that the product is 64
        // bits wide.
        auto expected = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;

        auto here = disk_free_bytes(dir.path());
        auto deep = disk_free_bytes(dir / "not" / "created" / "yet");
        ASSERT_TRUE(here.has_value());
        ASSERT_TRUE(deep.has_value());
        // Other tests write to the same volume meanwhile: allow for some change, not for a different volume.
        auto near = [&](std::uint64_t value) {
            // 64 MiB either way. Adding on both sides avoids unsigned wrap-around when less than
            // 64 MiB is free.
            return value + (64ull << 20) >= expected && value <= expected + (64ull << 20);
        };
        EXPECT_TRUE(near(*here)) << *here << " vs " << expected;
        EXPECT_TRUE(near(*deep)) << *deep << " vs " << expected;
    }

    TEST(DiskFreeBytes, UnknownWhenNothingOfThePathExists)
    {
        // A relative path does not fall back to the working directory's volume.
        EXPECT_EQ(disk_free_bytes("relative-velkar-path-that-does-not-exist/x"), std::nullopt);
        EXPECT_EQ(disk_free_bytes(""), std::nullopt);
    }

}
}
