/*
 * Reads the stream counts, the first audio track's channels and rate, and the duration of MP4 and
 * Matroska files from their own headers, without starting a process. The first eight bytes choose
 * between read_mp4 and read_mkv, which walk nested boxes or elements through each_box and
 * each_element while visitors fill a MediaInfo. A visitor that returns false ends its walk, and
 * the callers mostly pass that on as a refusal of the whole file. Box and element headers draw on
 * one step budget kept in File. What cannot be told ends as none, which leaves the question to
 * ffprobe.
 */
#include "capture/media_headers.h"

#include "core/child_process.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace velkar::capture {

namespace {

// A file of ours has a few dozen boxes or elements in its headers; a file that makes us walk more is
// not one, and is left to ffprobe.
constexpr int MAX_STEPS = 4096;

// A regular file read by absolute offset. There is no current position, so nested walks can read
// ahead or go back without disturbing each other.
class File {
public:
    static std::optional<File> open(std::filesystem::path const& path)
    {
        // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG test then turns
        // away; O_NOFOLLOW refuses a symbolic link as the last path component.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
            return std::nullopt;
        return File(std::move(fd), static_cast<std::uint64_t>(info.st_size));
    }

    std::uint64_t size() const { return m_size; }

    bool read(std::uint64_t offset, void* into, std::size_t count) const
    {
        // The offset is compared first so that the subtraction cannot wrap. Sizes taken from the
        // file can be huge, and this form avoids computing offset + count.
        if (offset > m_size || count > m_size - offset)
            return false;
        auto* bytes = static_cast<unsigned char*>(into);
        while (count > 0) {
            ssize_t got = ::pread(m_fd.get(), bytes, count, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            // Zero bytes here means the file became shorter after its size was taken; giving up
            // avoids an endless loop.
            if (got <= 0)
                return false;
            bytes += got;
            offset += static_cast<std::uint64_t>(got);
            count -= static_cast<std::size_t>(got);
        }
        return true;
    }

    /// A big-endian unsigned number of `count` bytes (1 to 8).
    std::optional<std::uint64_t> number(std::uint64_t offset, std::size_t count) const
    {
        std::array<unsigned char, 8> bytes {};
        if (count == 0 || count > bytes.size() || !read(offset, bytes.data(), count))
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i)
            value = (value << 8) | bytes[i];
        return value;
    }

    // Spends one step of the budget for the whole file. The counter is not reset between walks:
    // the 4096th call still passes, the next one fails, and the walk under way then ends as if the
    // header were malformed.
    bool step() { return ++m_steps <= MAX_STEPS; }

private:
    File(UniqueFd fd, std::uint64_t size)
        : m_fd(std::move(fd))
        , m_size(size)
    {
    }

    UniqueFd m_fd;
    std::uint64_t m_size;
    int m_steps { 0 };
};

// ---- MP4 (ISO base media file) --------------------------------------------------------------------------------

constexpr std::uint32_t fourcc(char const (&name)[5])
{
    // Packs the letters in the order a big-endian read yields them, so "moov" is 0x6D6F6F76 and
    // compares directly with Box::type. The cast to uint8_t stops a negative char from spreading
    // its sign bits.
    return (std::uint32_t(std::uint8_t(name[0])) << 24) | (std::uint32_t(std::uint8_t(name[1])) << 16)
        | (std::uint32_t(std::uint8_t(name[2])) << 8) | std::uint32_t(std::uint8_t(name[3]));
}

// One MP4 box in absolute file offsets. box_at guarantees body <= end and that end stays within
// the enclosing space.
struct Box {
    std::uint32_t type;
    std::uint64_t body; ///< where the contents start
    std::uint64_t end; ///< one past the last byte
};

// The box whose header starts at `offset`, which must end by `limit`.
std::optional<Box> box_at(File& file, std::uint64_t offset, std::uint64_t limit)
{
    if (!file.step() || offset > limit || limit - offset < 8)
        return std::nullopt;
    auto size = file.number(offset, 4);
    auto type = file.number(offset + 4, 4);
    if (!size || !type)
        return std::nullopt;
    std::uint64_t header = 8;
    // A 32-bit size of 1 announces a 64-bit size after the type, which makes the header 16 bytes
    // long.
    if (*size == 1) {
        size = file.number(offset + 8, 8);
        header = 16;
        if (!size)
            return std::nullopt;
    } else if (*size == 0) {
        size = limit - offset; // to the end of the enclosing space
    }
    // The size counts the header too. Refusing smaller values keeps the body from starting past
    // the end, and makes each_box advance by at least 8 bytes per box, so a size of 4 cannot stall
    // it.
    if (*size < header || *size > limit - offset)
        return std::nullopt;
    return Box { static_cast<std::uint32_t>(*type), offset + header, offset + *size };
}

// Calls `visit` with each child of the space [begin, end); false when a child does not fit.
template <typename Visit> bool each_box(File& file, std::uint64_t begin, std::uint64_t end, Visit&& visit)
{
    for (std::uint64_t offset = begin; offset < end;) {
        auto box = box_at(file, offset, end);
        if (!box)
            return false;
        // A visitor's refusal and a malformed box give the same false; a caller that stops a walk
        // on purpose has to tell them apart by its own state.
        if (!visit(*box))
            return false;
        offset = box->end;
    }
    return true;
}

// mvhd and mdhd share their layout: version, flags, two times, then the time scale and the duration
// (32-bit fields in version 0, 64-bit times and duration in version 1).
std::optional<double> header_seconds(File& file, Box const& box)
{
    auto version = file.number(box.body, 1);
    if (!version)
        return std::nullopt;
    bool const wide = *version == 1;
    // After 4 bytes of version and flags come two times of 4 or 8 bytes each: 4 + 2 * 4 = 12 or 4
    // + 2 * 8 = 20 for the scale, with the duration 4 bytes further on.
    auto scale = file.number(box.body + (wide ? 20 : 12), 4);
    auto duration = file.number(box.body + (wide ? 24 : 16), wide ? 8 : 4);
    if (!scale || !duration || *scale == 0)
        return std::nullopt;
    // All ones: the duration is not known.
    if (*duration == (wide ? std::numeric_limits<std::uint64_t>::max() : 0xFFFFFFFFull))
        return 0.0;
    // A duration of 90500 at a scale of 1000 gives 90.5 seconds. The 0.0 returned above for an
    // unknown length makes read_mp4 give up on the file.
    return static_cast<double>(*duration) / static_cast<double>(*scale);
}

// An MPEG-4 descriptor's header inside [offset, end): its tag and where its contents start and end.
struct Descriptor {
    std::uint64_t tag;
    std::uint64_t body;
    std::uint64_t end;
};

// The size takes up to four bytes with seven bits each, the high bit meaning that another follows:
// 0x81 0x05 is (1 << 7) | 5 = 133. Padded forms such as 0x80 0x80 0x80 0x22 (34) read the same
// way.
std::optional<Descriptor> descriptor_at(File& file, std::uint64_t offset, std::uint64_t end)
{
    auto tag = file.number(offset, 1);
    if (!tag)
        return std::nullopt;
    std::uint64_t size = 0;
    std::uint64_t at = offset + 1;
    for (int i = 0; i < 4; ++i) {
        auto byte = file.number(at++, 1);
        if (!byte)
            return std::nullopt;
        size = (size << 7) | (*byte & 0x7F);
        if (!(*byte & 0x80))
            break;
    }
    // Testing `at` first keeps the subtraction from wrapping when the size bytes themselves ran
    // past the end.
    if (at > end || size > end - at)
        return std::nullopt;
    return Descriptor { *tag, at, at + size };
}

// The channel count and rate of an 'esds' box's AudioSpecificConfig, when it names them.
void read_aac_config(File& file, Box const& esds, std::uint32_t& channels, std::uint32_t& sample_rate)
{
    // The position in the table is the rate index in the stream: 3 is 48000, 4 is 44100.
    constexpr std::uint32_t RATES[] = { 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350 };
    auto es = descriptor_at(file, esds.body + 4, esds.end);
    if (!es || es->tag != 0x03)
        return;
    auto flags = file.number(es->body + 2, 1);
    if (!flags)
        return;
    std::uint64_t at = es->body + 3;
    // Each flag bit that is set puts an optional field before the next descriptor: two bytes for
    // 0x80, a length byte and that many bytes for 0x40, two bytes for 0x20. With only 0x40 set and
    // a length of 5, the descriptor starts 6 bytes later.
    if (*flags & 0x80)
        at += 2;
    if (*flags & 0x40) {
        auto length = file.number(at, 1);
        if (!length)
            return;
        at += 1 + *length;
    }
    if (*flags & 0x20)
        at += 2;
    auto config = descriptor_at(file, at, es->end);
    if (!config || config->tag != 0x04)
        return;
    // The configuration is nested inside this descriptor, behind 13 bytes of fixed fields.
    auto specific = descriptor_at(file, config->body + 13, config->end);
    if (!specific || specific->tag != 0x05 || specific->end - specific->body < 2)
        return;
    // Five bytes fit in one 64-bit number and cover the 37 bits (5 + 4 + 24 + 4) of a
    // configuration with an explicit rate.
    std::uint64_t const available = std::min<std::uint64_t>(specific->end - specific->body, 5);
    auto bits = file.number(specific->body, static_cast<std::size_t>(available));
    if (!bits)
        return;
    // Read from the top: 5 bits of object type (31: 6 more), 4 of rate index (15: 24-bit rate), 4 of channels.
    int left = static_cast<int>(available * 8);
    // Takes the next `count` bits from the high end, or none when too few are left. For the bytes
    // 0x11 0x90 the calls give 2 (5 bits), 3 (4 bits, 48000 Hz) and 2 (4 bits, stereo).
    auto take = [&](int count) -> std::optional<std::uint32_t> {
        if (count > left)
            return std::nullopt;
        left -= count;
        return static_cast<std::uint32_t>((*bits >> left) & ((std::uint64_t(1) << count) - 1));
    };
    auto object = take(5);
    // The object type's value is not used further; reading it moves on to the rate index, and the
    // longer form has to be consumed for that to line up.
    if (object == 31u)
        object = take(6);
    auto rate_index = take(4);
    // Stays empty for indexes 13 and 14, which have no table entry, and the function then returns
    // without touching its outputs.
    std::optional<std::uint32_t> rate;
    if (rate_index == 15u)
        rate = take(24);
    else if (rate_index && *rate_index < std::size(RATES))
        rate = RATES[*rate_index];
    auto layout = take(4);
    if (!object || !rate || !layout)
        return;
    // The outputs are first written here, once the three fields have been read, so an earlier
    // return leaves the sample entry's own values in place.
    sample_rate = *rate;
    // 0: the layout is given elsewhere; 7 is the 7.1 layout.
    if (*layout >= 1 && *layout <= 6)
        channels = *layout;
    else if (*layout == 7)
        channels = 8;
}

// Gathers the handler and the sound format in locals and counts the track only after the walk, so
// the order of the boxes inside the track does not matter. A malformed box on the way returns
// false before `info` is changed.
bool read_mp4_track(File& file, Box const& trak, MediaInfo& info)
{
    std::uint32_t handler = 0;
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;
    bool ok = each_box(file, trak.body, trak.end, [&](Box const& child) {
        if (child.type != fourcc("mdia"))
            return true;
        return each_box(file, child.body, child.end, [&](Box const& media) {
            if (media.type == fourcc("hdlr")) {
                // The handler type follows 4 bytes of version and flags and 4 more bytes.
                auto type = file.number(media.body + 8, 4);
                if (!type)
                    return false;
                handler = static_cast<std::uint32_t>(*type);
            } else if (media.type == fourcc("minf")) {
                return each_box(file, media.body, media.end, [&](Box const& minf) {
                    if (minf.type != fourcc("stbl"))
                        return true;
                    return each_box(file, minf.body, minf.end, [&](Box const& stbl) {
                        if (stbl.type != fourcc("stsd"))
                            return true;
                        // The first sample entry; an audio one holds the channel count and the rate
                        // (16.16 fixed point) at fixed places after its own box header.
                        auto entry = box_at(file, stbl.body + 8, stbl.end);
                        // The entry is read 8 bytes into the box, past the version, flags and
                        // entry count.
                        if (!entry)
                            return false;
                        // The fields below lie in the first 28 bytes of the body. Video entries
                        // pass through here too; what is read from them is dropped later, since
                        // only a "soun" handler uses it.
                        if (entry->end - entry->body < 28)
                            return true;
                        channels = static_cast<std::uint32_t>(file.number(entry->body + 16, 2).value_or(0));
                        // The upper 16 bits are the whole hertz: 0xBB800000 >> 16 is 48000.
                        sample_rate = static_cast<std::uint32_t>(file.number(entry->body + 24, 4).value_or(0) >> 16);
                        // AAC's own configuration is what a decoder (and ffprobe) goes by: the entry's
                        // channel count is 2 whatever the stream holds.
                        if (entry->type == fourcc("mp4a")) {
                            (void)each_box(file, entry->body + 28, entry->end, [&](Box const& child) {
                                // The result of this walk is ignored: bytes after the fixed fields
                                // that do not parse as boxes leave the values read above standing
                                // instead of refusing the file.
                                if (child.type == fourcc("esds"))
                                    read_aac_config(file, child, channels, sample_rate);
                                return true;
                            });
                        }
                        return true;
                    });
                });
            }
            return true;
        });
    });
    if (!ok)
        return false;
    if (handler == fourcc("vide")) {
        ++info.video_streams;
    } else if (handler == fourcc("soun")) {
        // The old count is 0 only for the first sound track, so later ones are counted without
        // replacing its channels and rate.
        if (info.audio_streams++ == 0) {
            info.channels = channels;
            info.sample_rate = sample_rate;
        }
    }
    return true;
}

std::optional<MediaInfo> read_mp4(File& file)
{
    auto first = box_at(file, 0, file.size());
    if (!first || first->type != fourcc("ftyp"))
        return std::nullopt;
    // The index sits in front (+faststart) or after the media data; the data itself is stepped over.
    std::optional<Box> moov;
    (void)each_box(file, 0, file.size(), [&](Box const& box) {
        // Finding the index makes the visitor return false, which ends the walk early. Its result
        // is therefore ignored and `moov` alone tells whether it succeeded.
        if (box.type == fourcc("moov"))
            moov = box;
        return !moov;
    });
    if (!moov)
        return std::nullopt;
    MediaInfo info;
    std::optional<double> seconds;
    bool ok = each_box(file, moov->body, moov->end, [&](Box const& box) {
        if (box.type == fourcc("mvhd")) {
            // A header that cannot be read refuses the file at once; one that is absent is caught
            // after the walk by the empty `seconds`.
            seconds = header_seconds(file, box);
            return seconds.has_value();
        }
        if (box.type == fourcc("trak"))
            return read_mp4_track(file, box, info);
        return true;
    });
    // A fragmented file keeps its length in fragments after the index: ffprobe's business.
    if (!ok || !seconds || *seconds <= 0)
        return std::nullopt;
    info.duration_seconds = *seconds;
    return info;
}

// ---- Matroska (EBML) ------------------------------------------------------------------------------------------

constexpr std::uint32_t EBML_HEADER = 0x1A45DFA3;
// These ids include their length marker, as vint_at returns them with keep_marker. 0x4282 starts
// with the bits 01, one leading zero, and so takes two bytes.
constexpr std::uint32_t DOC_TYPE = 0x4282;
constexpr std::uint32_t SEGMENT = 0x18538067;
constexpr std::uint32_t INFO = 0x1549A966;
constexpr std::uint32_t TIMESTAMP_SCALE = 0x2AD7B1;
constexpr std::uint32_t DURATION = 0x4489;
constexpr std::uint32_t TRACKS = 0x1654AE6B;
constexpr std::uint32_t TRACK_ENTRY = 0xAE;
constexpr std::uint32_t TRACK_TYPE = 0x83;
constexpr std::uint32_t AUDIO = 0xE1;
constexpr std::uint32_t SAMPLING_FREQUENCY = 0xB5;
constexpr std::uint32_t CHANNELS = 0x9F;
constexpr std::uint32_t CLUSTER = 0x1F43B675;

// One Matroska element in absolute file offsets, `body` lying past both the id and the size.
struct Element {
    std::uint32_t id;
    std::uint64_t body;
    std::optional<std::uint64_t> size; ///< none: unknown (a live or cut-off file)
    // With an unknown size this equals `body`, so `size` has to be checked before the result is
    // used to move on.
    std::uint64_t end() const { return body + size.value_or(0); }
};

// A variable-length number: the count of leading zero bits of its first byte gives its length.
// `keep_marker` for element ids, which are written with it.
std::optional<std::pair<std::uint64_t, std::uint64_t>> vint_at(File& file, std::uint64_t offset, std::size_t max_length,
    bool keep_marker, bool& all_ones)
{
    auto first = file.number(offset, 1);
    // A zero byte would mean a length above 8, which is not supported here.
    if (!first || *first == 0)
        return std::nullopt;
    std::size_t const length = static_cast<std::size_t>(std::countl_zero(static_cast<std::uint8_t>(*first))) + 1;
    if (length > max_length)
        return std::nullopt;
    auto value = file.number(offset, length);
    if (!value)
        return std::nullopt;
    // The marker bit sits just above the 7 * length value bits. The bytes 0x40 0x02 have length 2
    // and marker 1 << 14, leaving the value 2; 0xFF has length 1 and the bare value 127, which
    // sets all_ones.
    std::uint64_t const marker = std::uint64_t(1) << (7 * length);
    std::uint64_t const bare = *value & (marker - 1);
    all_ones = bare == marker - 1;
    return std::pair { keep_marker ? *value : bare, static_cast<std::uint64_t>(length) };
}

// Reads the id (up to 4 bytes) and the size (up to 8). A size with its value bits all ones is
// passed on as unknown; a known one must fit before `limit`.
std::optional<Element> element_at(File& file, std::uint64_t offset, std::uint64_t limit)
{
    if (!file.step() || offset >= limit)
        return std::nullopt;
    bool ignored = false;
    auto id = vint_at(file, offset, 4, true, ignored);
    if (!id)
        return std::nullopt;
    bool unknown = false;
    auto size = vint_at(file, offset + id->second, 8, false, unknown);
    if (!size)
        return std::nullopt;
    Element element { static_cast<std::uint32_t>(id->first), offset + id->second + size->second, std::nullopt };
    // Has to come before the subtraction below, which would wrap if the header ran past the limit.
    if (element.body > limit)
        return std::nullopt;
    if (!unknown) {
        if (size->first > limit - element.body)
            return std::nullopt;
        element.size = size->first;
    }
    return element;
}

template <typename Visit> bool each_element(File& file, std::uint64_t begin, std::uint64_t end, Visit&& visit)
{
    for (std::uint64_t offset = begin; offset < end;) {
        auto element = element_at(file, offset, end);
        // Without a size there is no telling where the next sibling starts, so the walk fails.
        // Only read_mkv, which calls element_at directly, accepts unknown sizes, for the segment
        // and a cluster.
        if (!element || !element->size)
            return false;
        if (!visit(*element))
            return false;
        // Even an empty element moves the walk on by at least two bytes, one of id and one of
        // size.
        offset = element->end();
    }
    return true;
}

// Floats come in 4 or 8 bytes, and an empty element counts as 0.0; other lengths give none. The
// 4-byte value 0x473B8000 is 48000.0.
std::optional<double> ebml_float(File& file, Element const& element)
{
    if (element.size == 4) {
        auto bits = file.number(element.body, 4);
        return bits ? std::optional<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*bits))) : std::nullopt;
    }
    if (element.size == 8) {
        auto bits = file.number(element.body, 8);
        return bits ? std::optional<double>(std::bit_cast<double>(*bits)) : std::nullopt;
    }
    return element.size == 0 ? std::optional<double>(0.0) : std::nullopt;
}

// Needs an element of known size, which each_element ensures for its visitors. An empty one is 0,
// and more than 8 bytes is refused by File::number.
std::optional<std::uint64_t> ebml_uint(File& file, Element const& element)
{
    if (element.size == 0)
        return 0;
    return file.number(element.body, static_cast<std::size_t>(*element.size));
}

bool read_mkv_tracks(File& file, Element const& tracks, MediaInfo& info)
{
    return each_element(file, tracks.body, tracks.end(), [&](Element const& entry) {
        if (entry.id != TRACK_ENTRY)
            return true;
        std::uint64_t type = 0;
        // These values stand when the audio element or one of its fields is absent, while a field
        // that is present but unreadable refuses the file.
        double rate = 8000; // the format's defaults
        std::uint64_t channels = 1;
        bool ok = each_element(file, entry.body, entry.end(), [&](Element const& field) {
            if (field.id == TRACK_TYPE) {
                auto value = ebml_uint(file, field);
                type = value.value_or(0);
                return value.has_value();
            }
            if (field.id == AUDIO) {
                return each_element(file, field.body, field.end(), [&](Element const& audio) {
                    if (audio.id == SAMPLING_FREQUENCY) {
                        auto value = ebml_float(file, audio);
                        rate = value.value_or(0);
                        return value.has_value();
                    }
                    if (audio.id == CHANNELS) {
                        auto value = ebml_uint(file, audio);
                        channels = value.value_or(0);
                        return value.has_value();
                    }
                    return true;
                });
            }
            return true;
        });
        if (!ok)
            return false;
        if (type == 1) {
            ++info.video_streams;
        } else if (type == 2 && info.audio_streams++ == 0) {
            // The range is checked before lround, whose result is unspecified for values that do
            // not fit. A rate or channel count out of range is reported as 0, and the track still
            // counts.
            info.sample_rate = std::isfinite(rate) && rate > 0 && rate < 1e7 ? static_cast<std::uint32_t>(std::lround(rate)) : 0;
            info.channels = channels <= 255 ? static_cast<std::uint32_t>(channels) : 0;
        }
        return true;
    });
}

std::optional<MediaInfo> read_mkv(File& file)
{
    auto header = element_at(file, 0, file.size());
    if (!header || header->id != EBML_HEADER || !header->size)
        return std::nullopt;
    bool matroska = false;
    bool const header_ok = each_element(file, header->body, header->end(), [&](Element const& field) {
        // The limit is the size of `text`. A longer name is skipped and leaves `matroska` false,
        // which refuses the file.
        if (field.id == DOC_TYPE && field.size && *field.size <= 16) {
            char text[16] {};
            if (!file.read(field.body, text, static_cast<std::size_t>(*field.size)))
                return false;
            // strnlen drops zero bytes used as padding and stays within the field when there is no
            // terminator.
            std::string_view const type(text, strnlen(text, static_cast<std::size_t>(*field.size)));
            matroska = type == "matroska" || type == "webm";
        }
        return true;
    });
    if (!header_ok || !matroska)
        return std::nullopt;
    auto segment = element_at(file, header->end(), file.size());
    if (!segment || segment->id != SEGMENT)
        return std::nullopt;
    // A segment of unknown size is taken to reach to the end of the file.
    std::uint64_t const segment_end = segment->size ? segment->end() : file.size();

    MediaInfo info;
    bool have_info = false;
    bool have_tracks = false;
    // Nanoseconds per tick, used when the file names no scale: one millisecond.
    std::uint64_t scale_ns = 1'000'000;
    double duration = 0;
    bool have_media = false;
    for (std::uint64_t offset = segment->body; offset < segment_end;) {
        auto element = element_at(file, offset, segment_end);
        // The media data follows the headers; a cut-off file may end in a cluster of unknown size.
        if (element && element->id == CLUSTER)
            have_media = true;
        // Reading stops at the first cluster, so the information and tracks have to come before
        // it. A malformed element also ends the loop without refusing the file yet; the three
        // flags decide below.
        if (!element || element->id == CLUSTER || !element->size)
            break;
        if (element->id == INFO) {
            bool ok = each_element(file, element->body, element->end(), [&](Element const& field) {
                if (field.id == TIMESTAMP_SCALE) {
                    auto value = ebml_uint(file, field);
                    scale_ns = value.value_or(0);
                    // A scale of zero would turn every duration into 0, so it is refused.
                    return value.has_value() && scale_ns > 0;
                }
                if (field.id == DURATION) {
                    auto value = ebml_float(file, field);
                    duration = value.value_or(0);
                    return value.has_value() && std::isfinite(duration) && duration >= 0;
                }
                return true;
            });
            if (!ok)
                return std::nullopt;
            have_info = true;
        } else if (element->id == TRACKS) {
            if (!read_mkv_tracks(file, *element, info))
                return std::nullopt;
            have_tracks = true;
        }
        offset = element->end();
    }
    // Killed before its first frame was written: there is nothing to join, and ffprobe cannot open it either.
    if (!have_info || !have_tracks || !have_media)
        return std::nullopt;
    // 90500 ticks of 1,000,000 ns make 90.5 seconds. Unlike in read_mp4, a length of 0 is
    // accepted, which is also what a file without a duration element gets.
    info.duration_seconds = duration * static_cast<double>(scale_ns) / 1e9;
    return info;
}

}

std::optional<MediaInfo> read_media_headers(std::filesystem::path const& path)
{
    auto file = File::open(path);
    if (!file)
        return std::nullopt;
    // MP4 has the box size in front of the type, hence the two offsets. In a file too short for
    // them the numbers are empty and match neither constant.
    auto magic = file->number(0, 4);
    auto box_type = file->number(4, 4);
    if (magic == EBML_HEADER)
        return read_mkv(*file);
    if (box_type == fourcc("ftyp"))
        return read_mp4(*file);
    return std::nullopt;
}

}
