// Image decoding for embedding pictures in the preview page: tells the
// common web formats apart by their first bytes, reads an image's size from
// its header without decoding it, and re-encodes decodable images as PNG.
//
// Decoded: PNG, JPEG, GIF (first frame), BMP (stb_image) and WebP (libwebp,
// still images). Recognised but never decoded: SVG, which is text and is
// embedded as it is. Everything else (TIFF, HEIC, AVIF, ICO, ...) is not
// recognised here.
//
// Every decode is preceded by a look at the header: an image of more than
// max_pixels pixels is refused before any pixel memory is allocated, so a
// small file claiming an enormous picture costs nothing.
//
// All functions are thread-safe (they keep no state) and never throw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class ImageFormat { png, jpeg, gif, webp, bmp, svg };

// The format the bytes begin like: PNG signature, JPEG SOI marker, "GIF87a"
// or "GIF89a", "RIFF....WEBP", "BM" with a plausible header, or SVG (text
// starting with "<svg", or an XML declaration / comments / white space
// followed by "<svg" within the first 1024 bytes). nullopt for anything else.
std::optional<ImageFormat> sniff_image_format(std::string_view bytes);

// "image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp",
// "image/svg+xml".
std::string_view image_mime_type(ImageFormat format);

struct ImageDimensions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ImageDimensions &, const ImageDimensions &) = default;
};

// The size the header of a decodable image declares, read without decoding
// pixels. nullopt for SVG, unknown formats and unreadable headers.
std::optional<ImageDimensions> image_dimensions(std::string_view bytes);

// Largest picture decoded by default: 50 million pixels (200 MB as RGBA).
inline constexpr std::uint64_t kMaxDecodedPixels = 50'000'000;

enum class ImageError {
    unsupported_format,  // not one of the decodable formats (SVG included)
    too_large,           // width x height above the pixel cap, or input above 2 GiB
    malformed,           // the decoder gave up
    encode_failed,       // the PNG writer failed (out of memory)
};

struct PngResult {
    // The PNG file; empty unless ok().
    std::string png;
    // Size of the picture; zero unless ok().
    ImageDimensions dimensions;
    std::optional<ImageError> error;
    // A short text for logs, naming the reason; empty when ok().
    std::string message;

    bool ok() const { return !error.has_value(); }
};

// Decodes the image (the first frame of an animation) and encodes it as PNG,
// keeping its size and its channels (grey, grey + alpha, RGB or RGBA).
PngResult png_data_for_image(std::string_view bytes,
                             std::uint64_t max_pixels = kMaxDecodedPixels);

}  // namespace platform
