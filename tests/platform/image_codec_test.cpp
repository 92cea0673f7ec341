/*
 * Checks image sniffing, header measuring and PNG re-encoding with pictures built in memory, so no
 * sample files are needed. The fixture helpers turn a computed pixel pattern into encoded bytes
 * with stb or libwebp, while the GIF and the oversized PNG header are assembled byte by byte.
 * Tests hand those bytes to the platform functions and, where a PNG comes back, decode it again
 * with stb to compare size or pixels. The tests share no mutable state, so they can run in any
 * order; the GIF palette is a constant that serves both as input and as expected colours.
 */
#include "platform/image_codec.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <webp/encode.h>
#include <webp/types.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using platform::ImageDimensions;
using platform::ImageError;
using platform::ImageFormat;

namespace {

// A picture whose every pixel differs from its neighbours, so that a
// transposed or shifted decode shows.
std::vector<unsigned char> gradient(int width, int height, int channels) {
    // Rows are packed with no padding, so the size is also width * channels * height bytes; the
    // stride arguments further down rely on that.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height * channels));
    // The cast keeps the value modulo 256: bytes run 0, 7, 14 and so on, and index 37 gives 259,
    // stored as 3.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
    return pixels;
}

// Write callback for stb, with the target string passed as context. It must append rather than
// assign, because an encoder may deliver one picture in several calls.
void append_to_string(void *context, void *data, int size) {
    static_cast<std::string *>(context)->append(static_cast<const char *>(data),
                                                static_cast<std::size_t>(size));
}

std::string jpeg_fixture(int width, int height) {
    const auto pixels = gradient(width, height, 3);
    std::string out;
    // JPEG is lossy even at quality 90, so tests using this fixture compare only sizes, not pixel
    // values.
    stbi_write_jpg_to_func(append_to_string, &out, width, height, 3, pixels.data(), 90);
    return out;
}

// The channel count selects the PNG colour type: 2 is grey with alpha, 3 is RGB and 4 is RGBA.
std::string png_fixture(int width, int height, int channels) {
    const auto pixels = gradient(width, height, channels);
    std::string out;
    stbi_write_png_to_func(append_to_string, &out, width, height, channels, pixels.data(),
                           width * channels);
    return out;
}

std::string bmp_fixture(int width, int height) {
    const auto pixels = gradient(width, height, 3);
    std::string out;
    stbi_write_bmp_to_func(append_to_string, &out, width, height, 3, pixels.data());
    return out;
}

// Takes the pixels from the caller instead of making a gradient, so a test can set chosen alpha
// values first and compare against them afterwards.
std::string webp_fixture(const std::vector<unsigned char> &rgba, int width, int height,
                         bool lossless) {
    std::uint8_t *encoded = nullptr;
    const std::size_t size =
        lossless ? WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &encoded)
                 : WebPEncodeRGBA(rgba.data(), width, height, width * 4, 80.0f, &encoded);
    // The explicit size matters because WebP data contains zero bytes, at which a plain C string
    // would end. The copy is made before the encoder's buffer is released.
    std::string out(reinterpret_cast<const char *>(encoded), size);
    // The buffer was allocated by libwebp, so it has to go back through WebPFree.
    WebPFree(encoded);
    return out;
}

// A GIF written by hand: a four-colour palette and LZW data made only of
// 3-bit codes (a clear code before every pair of pixels keeps the code
// width from growing).
const std::array<std::array<unsigned char, 3>, 4> kGifPalette = {{
    {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}};

// Builds a one-frame GIF. Each index must be 0 to 3, and there must be width * height of them in
// row order. The compressed data has to fit one sub-block, whose length is a single byte: at most
// 255 bytes.
std::string gif_fixture(int width, int height, const std::vector<int> &indices) {
    std::string gif = "GIF89a";
    // GIF stores 16-bit numbers low byte first, so 300 (0x012C) becomes 2C 01.
    auto u16 = [&gif](int value) {
        gif += static_cast<char>(value & 0xFF);
        gif += static_cast<char>((value >> 8) & 0xFF);
    };
    u16(width);
    u16(height);
    gif += '\x81';  // global colour table of 2^(1+1) entries
    gif += '\x00';  // background colour
    // Zeros are appended as single characters because appending the literal "\x00" as a C string
    // would add nothing.
    gif += '\x00';  // aspect ratio
    for (const auto &colour : kGifPalette)
        for (unsigned char c : colour) gif += static_cast<char>(c);
    gif += ',';  // image descriptor
    u16(0);
    u16(0);
    u16(width);
    u16(height);
    gif += '\x00';
    // With a minimum size of 2, codes 0 to 3 are the palette colours, 4 is clear and 5 is end of
    // information, and reading starts at 3 bits per code.
    gif += '\x02';  // LZW minimum code size

    std::vector<int> codes;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // After a clear, a pair of pixels adds at most one table entry, code 6, which still fits
        // in 3 bits. Longer runs would make the decoder switch to 4-bit codes and misread the
        // rest.
        if (i % 2 == 0) codes.push_back(4);  // clear
        codes.push_back(indices[i]);
    }
    codes.push_back(5);  // end of information
    std::string data;
    // Holds codes not yet written out, lowest bit first; count is how many bits are waiting. For
    // indices 0, 1, 2, 3 the codes start 4, 0, 1: after three of them 9 bits are waiting with
    // value 0x44, so byte 0x44 goes out and one bit stays.
    unsigned bits = 0, count = 0;
    for (int code : codes) {
        bits |= static_cast<unsigned>(code) << count;
        count += 3;
        while (count >= 8) {
            data += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    }
    // Flushes the last partial byte, its unused high bits zero. Six pixels make 10 codes, or 30
    // bits: three full bytes and this one.
    if (count > 0) data += static_cast<char>(bits & 0xFF);
    gif += static_cast<char>(data.size());  // one sub-block
    gif += data;
    gif += '\x00';  // block terminator
    gif += ';';
    return gif;
}

// The CRC that PNG chunks carry, worked out bit by bit with the reflected polynomial. No lookup
// table is needed for inputs this short.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // The term 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only when a one bit is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG integers are stored high byte first, the opposite of the GIF helper above: 13 becomes 00 00
// 00 0D.
void append_be32(std::string &out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// A PNG signature and IHDR chunk claiming the given size, with no pixel data.
std::string png_header_claiming(std::uint32_t width, std::uint32_t height) {
    // The type name sits in the same string as the data because the CRC covers both, but not the
    // length field.
    std::string chunk = "IHDR";
    append_be32(chunk, width);
    append_be32(chunk, height);
    // The length 5 is given explicitly so that the three trailing zero bytes are kept.
    chunk += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
    std::string png = "\x89PNG\r\n\x1A\n";
    // The length counts the data only: 4 + 4 + 5 = 13, without the four letters of the type. The
    // whole result is 8 + 4 + 17 + 4 = 33 bytes.
    append_be32(png, 13);
    png += chunk;
    append_be32(png, crc32(chunk));
    return png;
}

struct Decoded {
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> pixels;
};

// Returns an empty pixel vector when stb cannot decode the bytes, so a bad PNG shows up in the
// callers' comparisons.
Decoded decode_png(const std::string &png) {
    Decoded d;
    // The final 0 asks for the channels as stored in the file. Forcing a count here would hide
    // whether alpha survived.
    unsigned char *pixels =
        stbi_load_from_memory(reinterpret_cast<const unsigned char *>(png.data()),
                              static_cast<int>(png.size()), &d.width, &d.height, &d.channels, 0);
    if (pixels != nullptr) {
        d.pixels.assign(pixels, pixels + d.width * d.height * d.channels);
        stbi_image_free(pixels);
    }
    return d;
}

TEST(ImageCodecSniff, RecognisesFormatsByTheirFirstBytes) {
    struct Case {
        std::string bytes;
        std::optional<ImageFormat> expected;
    };
    // Places 0x28 (40, the size of the usual BMP info header, low byte first) at offset 14. The
    // plain text case below also starts with BM but must not match, so those two letters alone are
    // not enough.
    const std::string bmp_header = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4);
    const Case cases[] = {
        {png_fixture(2, 2, 3), ImageFormat::png},
        {jpeg_fixture(2, 2), ImageFormat::jpeg},
        {"GIF87a" + std::string(10, '\0'), ImageFormat::gif},
        {"GIF89a" + std::string(10, '\0'), ImageFormat::gif},
        {"GIF8", std::nullopt},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), ImageFormat::webp},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), std::nullopt},
        {bmp_header, ImageFormat::bmp},
        {"BM plain text that merely starts with BM", std::nullopt},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", ImageFormat::svg},
        {"\xEF\xBB\xBF\n  <?xml version=\"1.0\"?>\n<!-- x -->\n<svg/>", ImageFormat::svg},
        {"<?xml version=\"1.0\"?><note/>", std::nullopt},
        {"<html><svg/></html>", std::nullopt},
        {"", std::nullopt},
        {"\x89PN", std::nullopt},
    };
    for (const auto &c : cases) {
        // The failure text is cut to 12 bytes, since some cases are whole binary pictures.
        EXPECT_EQ(platform::sniff_image_format(c.bytes), c.expected) << c.bytes.substr(0, 12);
    }
    EXPECT_EQ(platform::image_mime_type(ImageFormat::svg), "image/svg+xml");
    EXPECT_EQ(platform::image_mime_type(ImageFormat::webp), "image/webp");
}

TEST(ImageCodecReencode, EveryDecodableFormatBecomesAPngOfTheSameSize) {
    // Each case has a width different from its height, so a decoder that swaps them fails the size
    // checks.
    const auto rgba = gradient(9, 5, 4);
    struct Case {
        const char *name;
        std::string bytes;
        int width, height;
    };
    const Case cases[] = {
        {"jpeg", jpeg_fixture(13, 7), 13, 7},
        {"gif", gif_fixture(3, 2, {0, 1, 2, 3, 2, 1}), 3, 2},
        {"webp lossy", webp_fixture(rgba, 9, 5, false), 9, 5},
        {"webp lossless", webp_fixture(rgba, 9, 5, true), 9, 5},
        {"bmp", bmp_fixture(6, 4), 6, 4},
        {"png grey + alpha", png_fixture(5, 3, 2), 5, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const auto expected = ImageDimensions{static_cast<std::uint32_t>(c.width),
                                              static_cast<std::uint32_t>(c.height)};
        // Dimensions are read from the encoded input first, then compared with those of the
        // re-encoded result, so both paths must agree.
        EXPECT_EQ(platform::image_dimensions(c.bytes), expected);
        // On success the message must be empty and the PNG filled; the error tests check the
        // reverse.
        const auto result = platform::png_data_for_image(c.bytes);
        ASSERT_TRUE(result.ok()) << result.message;
        EXPECT_TRUE(result.message.empty());
        EXPECT_EQ(result.dimensions, expected);
        EXPECT_EQ(platform::sniff_image_format(result.png), ImageFormat::png);
        const auto decoded = decode_png(result.png);
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
    }
}

TEST(ImageCodecReencode, KeepsPixelsAndAlpha) {
    // The hand-made GIF: every pixel has its palette colour, in order.
    const std::vector<int> indices = {0, 1, 2, 3, 2, 1};
    const auto gif = platform::png_data_for_image(gif_fixture(3, 2, indices));
    ASSERT_TRUE(gif.ok()) << gif.message;
    const auto from_gif = decode_png(gif.png);
    // Guards the indexing below: there must be one full pixel per index, and at least three
    // channels, before any colour is read.
    ASSERT_EQ(from_gif.pixels.size(), indices.size() * static_cast<std::size_t>(from_gif.channels));
    ASSERT_GE(from_gif.channels, 3);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(from_gif.pixels[i * static_cast<std::size_t>(from_gif.channels) + c],
                      kGifPalette[static_cast<std::size_t>(indices[i])][c])
                << "pixel " << i;
    }

    // Lossless WebP with transparency: every byte, alpha included, survives.
    std::vector<unsigned char> rgba = gradient(4, 3, 4);
    // Offsets 3 and 7 are the alpha bytes of the first two pixels, making one fully transparent
    // and one half transparent.
    rgba[3] = 0;
    rgba[7] = 128;
    const auto webp = platform::png_data_for_image(webp_fixture(rgba, 4, 3, true));
    ASSERT_TRUE(webp.ok()) << webp.message;
    const auto from_webp = decode_png(webp.png);
    // Without a fourth channel the alpha was dropped, and the byte offsets below would no longer
    // line up with rgba.
    ASSERT_EQ(from_webp.channels, 4);
    // A lossless encoder may change the colour of fully transparent pixels.
    for (std::size_t i = 4; i < rgba.size(); ++i) EXPECT_EQ(from_webp.pixels[i], rgba[i]) << i;
    // The loop skips the first pixel, so its alpha is checked here. It is the only transparent
    // one: i * 7 is a multiple of 256 nowhere else in these 48 bytes.
    EXPECT_EQ(from_webp.pixels[3], 0);
}

TEST(ImageCodecLimits, RefusesPicturesAboveThePixelCapFromTheHeaderAlone) {
    // 3.6 billion pixels (14 GB as RGBA) claimed by a 33-byte file: refused
    // as too large, which is decided before any decoder runs.
    const std::string huge = png_header_claiming(60000, 60000);
    // The extra parentheses stop the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(platform::image_dimensions(huge), (ImageDimensions{60000, 60000}));
    const auto result = platform::png_data_for_image(huge);
    EXPECT_EQ(result.error, ImageError::too_large);
    EXPECT_TRUE(result.png.empty());
    EXPECT_NE(result.message.find("60000x60000"), std::string::npos) << result.message;

    // The cap is inclusive: exactly max_pixels decodes, one pixel fewer does not.
    const std::string png = png_fixture(64, 64, 3);
    // 64 x 64 is 4096 pixels, so the two limits lie on either side of the boundary.
    EXPECT_TRUE(platform::png_data_for_image(png, 4096).ok());
    EXPECT_EQ(platform::png_data_for_image(png, 4095).error, ImageError::too_large);
}

TEST(ImageCodecErrors, ReportsWhyAnImageCannotBeReencoded) {
    struct Case {
        const char *name;
        std::string bytes;
        ImageError expected;
    };
    // Cutting 20 bytes removes the 12-byte IEND chunk and 8 bytes of the IDAT chunk before it, so
    // the header stays intact while the pixel data is incomplete.
    const std::string png = png_fixture(8, 8, 3);
    const Case cases[] = {
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", ImageError::unsupported_format},
        {"text", "hello, world, this is text", ImageError::unsupported_format},
        {"empty", "", ImageError::unsupported_format},
        {"signature only", "\x89PNG\r\n\x1A\n", ImageError::malformed},
        {"pixel data cut off", png.substr(0, png.size() - 20), ImageError::malformed},
        {"zero width", png_header_claiming(0, 10), ImageError::malformed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Input of no known raster format gives unsupported_format; once the PNG signature
        // matches, later damage gives malformed instead.
        const auto result = platform::png_data_for_image(c.bytes);
        EXPECT_EQ(result.error, c.expected);
        EXPECT_FALSE(result.message.empty());
        EXPECT_TRUE(result.png.empty());
    }
}

// Tries every proper prefix of each fixture, including the empty one. A failed result needs no
// check here, since surviving the call is the point; the pictures are tiny because each byte of
// length costs one decode.
TEST(ImageCodecErrors, TruncatedFilesNeverCrashTheDecoders) {
    const auto rgba = gradient(7, 6, 4);
    const std::string fixtures[] = {jpeg_fixture(7, 6), png_fixture(7, 6, 4),
                                    gif_fixture(7, 6, std::vector<int>(42, 2)), bmp_fixture(7, 6),
                                    webp_fixture(rgba, 7, 6, false),
                                    webp_fixture(rgba, 7, 6, true)};
    for (const auto &fixture : fixtures) {
        for (std::size_t length = 0; length < fixture.size(); ++length) {
            const auto result = platform::png_data_for_image(fixture.substr(0, length));
            // A decoder may accept a file missing only trailing bytes; what it
            // gives must then be a whole picture of the declared size.
            if (result.ok()) {
                // Here 7 and 6 are the size shared by all the fixtures above.
                const auto decoded = decode_png(result.png);
                EXPECT_EQ(decoded.width, 7);
                EXPECT_EQ(decoded.height, 6);
            }
        }
    }
}

}  // namespace
