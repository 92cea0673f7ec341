/*
 * Recognises an image by its leading bytes and turns it into PNG data, decoding with stb_image or
 * libwebp and encoding with stb_image_write. The path runs from sniffing the format, through
 * reading the size out of the header and applying the limits, to decoding and encoding, so an
 * oversized picture is turned away before its pixels are unpacked. The header readers do not check
 * the signature themselves and count on sniff_image_format having matched it. Failures travel up
 * as empty optionals until png_data_for_image turns them into an error and a message.
 */
#include "platform/image_codec.h"

// Debian's libstb.so carries the stb implementations, so no implementation
// macros are defined here.
#include <stb_image.h>
#include <stb_image_write.h>
#include <webp/decode.h>
#include <webp/types.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace platform {
namespace {

bool starts_with_bytes(std::string_view bytes, std::string_view prefix) {
    // substr clips to what is there, so input shorter than the prefix simply compares unequal.
    return bytes.substr(0, prefix.size()) == prefix;
}

// The caller must have checked that at + 4 bytes exist, since indexing a string_view is unchecked.
std::uint32_t little_endian_32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    // Runs i from 3 down to 0, so the last byte ends up highest: 28 00 00 00 gives 40. The cast to
    // unsigned char keeps bytes from 0x80 up from being sign-extended over the higher bits.
    for (std::size_t i = 4; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

bool is_bmp(std::string_view bytes) {
    // 18 bytes cover the size field at 14 to 17 read below; bmp_dimensions reads the same field
    // again without a check and relies on this one.
    if (bytes.size() < 18 || !starts_with_bytes(bytes, "BM")) return false;
    // The info header's size names its version; anything else is not a BMP.
    switch (little_endian_32(bytes, 14)) {
    case 12: case 40: case 56: case 108: case 124: return true;
    default: return false;
    }
}

bool is_svg(std::string_view bytes) {
    // Skips a UTF-8 byte order mark, which would otherwise hide the first tag.
    if (starts_with_bytes(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
    const auto first = bytes.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    bytes.remove_prefix(first);
    if (starts_with_bytes(bytes, "<svg")) return true;
    // An XML declaration, doctype or comment may come first.
    if (!starts_with_bytes(bytes, "<?xml") && !starts_with_bytes(bytes, "<!")) return false;
    // The 1024 bytes count from the first non-blank character, and the whole of "<svg" must lie
    // within them. The bound keeps a large XML file from being searched to its end.
    return bytes.substr(0, 1024).find("<svg") != std::string_view::npos;
}

const unsigned char *data_of(std::string_view bytes) {
    return reinterpret_cast<const unsigned char *>(bytes.data());
}

// stb_image takes the length as an int.
bool fits_stb(std::string_view bytes) {
    return bytes.size() <= static_cast<std::size_t>(INT_MAX);
}

// Leaves the png and dimensions of the result at their defaults; only the error and message are
// filled in.
PngResult failure(ImageError error, std::string message) {
    PngResult result;
    result.error = error;
    result.message = std::move(message);
    return result;
}

// Pixels owned by whichever library decoded them.
struct Pixels {
    // The pointer and its release function must be set together: the default deleter is null,
    // which is harmless only while the pointer is null too.
    std::unique_ptr<unsigned char, void (*)(unsigned char *)> data{nullptr, nullptr};
    int channels = 0;
};

void free_stb(unsigned char *pixels) { stbi_image_free(pixels); }
void free_webp(unsigned char *pixels) { WebPFree(pixels); }

// The caller must have checked the byte count with fits_stb, because it is narrowed to int here.
// The final 0 asks stb_image to keep the picture's own channel count, from 1 (grey) to 4 (RGBA).
std::optional<Pixels> decode_with_stb(std::string_view bytes, ImageDimensions expected) {
    int width = 0, height = 0, channels = 0;
    unsigned char *decoded = stbi_load_from_memory(data_of(bytes), static_cast<int>(bytes.size()),
                                                   &width, &height, &channels, 0);
    if (decoded == nullptr) return std::nullopt;
    Pixels pixels;
    // Ownership is taken before the checks below, so that a mismatch frees the pixels on return.
    pixels.data = {decoded, free_stb};
    pixels.channels = channels;
    // The header read before must describe what was decoded.
    if (channels < 1 || channels > 4 || static_cast<std::uint32_t>(width) != expected.width ||
        static_cast<std::uint32_t>(height) != expected.height)
        return std::nullopt;
    return pixels;
}

std::optional<Pixels> decode_webp(std::string_view bytes, ImageDimensions expected) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data_of(bytes), bytes.size(), &features) != VP8_STATUS_OK)
        return std::nullopt;
    int width = 0, height = 0;
    // The alpha flag picks the decoder and must agree with the channel count set below, as
    // encode_png derives the row length from that count.
    const bool alpha = features.has_alpha != 0;
    unsigned char *decoded = alpha ? WebPDecodeRGBA(data_of(bytes), bytes.size(), &width, &height)
                                   : WebPDecodeRGB(data_of(bytes), bytes.size(), &width, &height);
    if (decoded == nullptr) return std::nullopt;
    Pixels pixels;
    pixels.data = {decoded, free_webp};
    pixels.channels = alpha ? 4 : 3;
    if (static_cast<std::uint32_t>(width) != expected.width ||
        static_cast<std::uint32_t>(height) != expected.height)
        return std::nullopt;
    return pixels;
}

struct PngSink {
    std::string bytes;
    // Records a failed append, because the writer's callback returns void and cannot report one
    // itself.
    bool ok = true;
};

void append_to_sink(void *context, void *data, int size) {
    auto *sink = static_cast<PngSink *>(context);
    // After one failure later pieces are dropped, so that the output never has a gap in the
    // middle; encode_png then discards what was gathered.
    if (!sink->ok || size <= 0) return;
    // No exception may cross the C writer.
    try {
        sink->bytes.append(static_cast<const char *>(data), static_cast<std::size_t>(size));
    } catch (...) {
        sink->ok = false;
    }
}

std::optional<std::string> encode_png(const Pixels &pixels, ImageDimensions dimensions) {
    const auto width = static_cast<int>(dimensions.width);
    const auto height = static_cast<int>(dimensions.height);
    PngSink sink;
    // The last argument is the distance between rows in bytes; rows are packed without padding, so
    // 100 RGB pixels take 300. The limit on width * 4 * height in png_data_for_image keeps this
    // product within int.
    const int written = stbi_write_png_to_func(append_to_sink, &sink, width, height,
                                               pixels.channels, pixels.data.get(),
                                               width * pixels.channels);
    if (written == 0 || !sink.ok || sink.bytes.empty()) return std::nullopt;
    // The explicit move is needed because a member of a local is not moved implicitly and the
    // whole PNG would be copied.
    return std::move(sink.bytes);
}

// Header readers of our own: the decoders refuse very large pictures while
// reading the header, without saying how large, and the cap must be ours.

std::uint32_t big_endian(std::string_view bytes, std::size_t at, std::size_t length) {
    // Holds at most four bytes; a greater length would push the first ones out at the top.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < length; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint32_t little_endian_16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

std::optional<ImageDimensions> png_dimensions(std::string_view bytes) {
    // Signature, then the IHDR chunk: length, type, width, height.
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    return ImageDimensions{big_endian(bytes, 16, 4), big_endian(bytes, 20, 4)};
}

std::optional<ImageDimensions> gif_dimensions(std::string_view bytes) {
    // The logical screen, which is the size of every decoded frame.
    if (bytes.size() < 10) return std::nullopt;
    return ImageDimensions{little_endian_16(bytes, 6), little_endian_16(bytes, 8)};
}

std::optional<ImageDimensions> bmp_dimensions(std::string_view bytes) {
    if (little_endian_32(bytes, 14) == 12) {  // the old core header has 16-bit sizes
        if (bytes.size() < 22) return std::nullopt;
        return ImageDimensions{little_endian_16(bytes, 18), little_endian_16(bytes, 20)};
    }
    if (bytes.size() < 26) return std::nullopt;
    // Signed: a negative height means rows stored top-down.
    const auto width = static_cast<std::int32_t>(little_endian_32(bytes, 18));
    const auto height = static_cast<std::int32_t>(little_endian_32(bytes, 22));
    // INT32_MIN has no positive counterpart in 32 bits, so negating it below would overflow.
    if (width <= 0 || height == INT32_MIN) return std::nullopt;
    // A height of -480 is reported as 480, since only the row order differs.
    return ImageDimensions{static_cast<std::uint32_t>(width),
                           static_cast<std::uint32_t>(height < 0 ? -height : height)};
}

std::optional<ImageDimensions> jpeg_dimensions(std::string_view bytes) {
    // Walk the marker segments up to the first start-of-frame.
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF) return std::nullopt;
        const auto marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xFF) {  // fill byte
            // A marker may be preceded by any number of 0xFF bytes; moving one byte makes the
            // second 0xFF the start of the next try.
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no payload
            at += 2;
            continue;
        }
        const std::size_t length = big_endian(bytes, at + 2, 2);
        // The length counts its own two bytes, so a smaller value cannot be valid.
        if (length < 2) return std::nullopt;
        // C4, C8 and CC lie in the same range but are not frame headers: they stand for Huffman
        // tables, a reserved extension and arithmetic coding conditions.
        const bool start_of_frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (start_of_frame) {
            // Length, precision, height, width.
            if (length < 7 || at + 9 > bytes.size()) return std::nullopt;
            // Height comes before width in JPEG: FF C0 00 11 08 01 E0 02 80 gives a height of
            // 0x01E0 = 480 and a width of 0x0280 = 640.
            return ImageDimensions{big_endian(bytes, at + 7, 2), big_endian(bytes, at + 5, 2)};
        }
        // The two marker bytes are not part of the length: a segment at 2 with length 16 puts the
        // next marker at 20. The loop condition catches a length that points past the end.
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<ImageDimensions> webp_dimensions(std::string_view bytes) {
    int width = 0, height = 0;
    if (WebPGetInfo(data_of(bytes), bytes.size(), &width, &height) == 0 || width <= 0 ||
        height <= 0)
        return std::nullopt;
    return ImageDimensions{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(std::string_view bytes) {
    // The signatures become string_views by way of their terminating NUL, so one that contains a
    // zero byte would be cut short there.
    if (starts_with_bytes(bytes, "\x89PNG\r\n\x1A\n")) return ImageFormat::png;
    if (starts_with_bytes(bytes, "\xFF\xD8\xFF")) return ImageFormat::jpeg;
    if (starts_with_bytes(bytes, "GIF87a") || starts_with_bytes(bytes, "GIF89a"))
        return ImageFormat::gif;
    // RIFF also holds other kinds of files, so the form type at 8 decides. The size check has to
    // come first because substr throws when its start lies past the end.
    if (bytes.size() >= 12 && starts_with_bytes(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP")
        return ImageFormat::webp;
    if (is_bmp(bytes)) return ImageFormat::bmp;
    if (is_svg(bytes)) return ImageFormat::svg;
    return std::nullopt;
}

std::string_view image_mime_type(ImageFormat format) {
    switch (format) {
    case ImageFormat::png: return "image/png";
    case ImageFormat::jpeg: return "image/jpeg";
    case ImageFormat::gif: return "image/gif";
    case ImageFormat::webp: return "image/webp";
    case ImageFormat::bmp: return "image/bmp";
    case ImageFormat::svg: return "image/svg+xml";
    }
    // Reached only for a value outside the enumerators; the switch has no default, so compilers
    // can warn when a new format is not handled.
    return "application/octet-stream";
}

std::optional<ImageDimensions> image_dimensions(std::string_view bytes) {
    const auto format = sniff_image_format(bytes);
    if (!format) return std::nullopt;
    std::optional<ImageDimensions> size;
    switch (*format) {
    case ImageFormat::png: size = png_dimensions(bytes); break;
    case ImageFormat::jpeg: size = jpeg_dimensions(bytes); break;
    case ImageFormat::gif: size = gif_dimensions(bytes); break;
    case ImageFormat::bmp: size = bmp_dimensions(bytes); break;
    case ImageFormat::webp: size = webp_dimensions(bytes); break;
    // SVG is recognised but yields no size, so callers get the same empty result as for an
    // unreadable header.
    case ImageFormat::svg: break;
    }
    // A zero side counts as unreadable, which lets png_data_for_image rely on both sides being at
    // least 1.
    if (!size || size->width == 0 || size->height == 0) return std::nullopt;
    return size;
}

PngResult png_data_for_image(std::string_view bytes, std::uint64_t max_pixels) {
    const auto format = sniff_image_format(bytes);
    if (!format || *format == ImageFormat::svg)
        return failure(ImageError::unsupported_format, "not a decodable image");
    // Comes before any decoding because decode_with_stb narrows the size to int; it holds for WebP
    // input as well.
    if (!fits_stb(bytes)) return failure(ImageError::too_large, "image file too large");
    const auto dimensions = image_dimensions(bytes);
    if (!dimensions) return failure(ImageError::malformed, "unreadable image header");
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass the cap.
    const std::uint64_t pixels = std::uint64_t{dimensions->width} * dimensions->height;
    if (pixels > max_pixels)
        return failure(ImageError::too_large,
                       "image of " + std::to_string(dimensions->width) + "x" +
                           std::to_string(dimensions->height) + " pixels is too large");
    // Rows handed to the PNG writer are indexed with int.
    if (std::uint64_t{dimensions->width} * 4 * dimensions->height > static_cast<std::uint64_t>(INT_MAX))
        return failure(ImageError::too_large, "image too large to encode");

    try {
        // PNG input takes this path too and is decoded and written anew, not passed through.
        const auto decoded = *format == ImageFormat::webp ? decode_webp(bytes, *dimensions)
                                                          : decode_with_stb(bytes, *dimensions);
        if (!decoded) return failure(ImageError::malformed, "image could not be decoded");
        auto png = encode_png(*decoded, *dimensions);
        if (!png) return failure(ImageError::encode_failed, "PNG encoding failed");
        PngResult result;
        result.png = std::move(*png);
        result.dimensions = *dimensions;
        return result;
    } catch (const std::bad_alloc &) {
        return failure(ImageError::encode_failed, "out of memory");
    }
}

}  // namespace platform
