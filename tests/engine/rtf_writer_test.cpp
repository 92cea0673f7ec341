// The RTF writer: Markdown in and exact RTF out, pictures from files, and
// Pandoc (pandoc-wasm) reading what we write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "druvo.h"
#include "pandoc_peers.h"
#include "run_program.h"
#include "temp_folder.h"
#include "writers/writers_plugins.h"

namespace {

constexpr std::string_view kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033\n"
    "{\\fonttbl{\\f0\\fswiss\\fcharset0 Helvetica;}{\\f1\\fmodern\\fcharset0 Courier New;}"
    "{\\f2\\froman\\fcharset0 Times New Roman;}}\n"
    "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red128\\green128\\blue128;"
    "\\red245\\green245\\blue245;\\red0\\green100\\blue0;\\red180\\green0\\blue0;}\n"
    "\\viewkind4\\uc1\\pard\\f0\\fs24\n";

std::string to_rtf(std::string_view markdown, int mode = DRUVO_MODE_GFM,
                   const char *base_directory = nullptr) {
    // The mode's defaults come first and the two fields below are set over them; the other way
    // round, this assignment would wipe them out.
    druvo_options options = druvo_options_for_mode(mode);
    options.output_format = DRUVO_FORMAT_RTF;
    options.base_directory = base_directory;
    char *result = druvo_markdown_to_html(markdown.data(), markdown.size(), &options);
    // Building a std::string from a null pointer is undefined, so a failed conversion becomes a
    // visible text, which body_of then reports as no document.
    if (result == nullptr) return "<NULL>";
    std::string text = result;
    // The caller owns the result. It is released with the library's own function, after the copy
    // has been made.
    druvo_free_string(result);
    return text;
}

// The blocks between the header and the closing brace.
std::string body_of(const std::string &rtf) {
    // A wrong frame returns the whole output behind a label, so the failed comparison shows what
    // was written. The header ends in "\fs24\n", not "}\n", so a text that passes both checks
    // holds the two without overlap, and the length taken below cannot drop under zero. The 2 is
    // the closing brace and its newline.
    if (!rtf.starts_with(kHeader) || !rtf.ends_with("}\n")) return "<not a document>" + rtf;
    return rtf.substr(kHeader.size(), rtf.size() - kHeader.size() - 2);
}

struct Case {
    const char *name;
    // Turned into a string_view by its terminating NUL, so a row can hold other control bytes but
    // not a NUL.
    const char *markdown;
    // Compared byte for byte, including whether a newline follows \par. Inside a list item, the
    // \par between two paragraphs has none.
    const char *body;
};

const Case kCases[] = {
    {"braces and backslash", "{a} \\\\\n", "\\pard\\sb60\\sa60 \\{a\\} \\\\\\par\n"},
    {"accented letter, emoji, carriage return", "\xC3\xA9 \xF0\x9F\x98\x80\n",
     "\\pard\\sb60\\sa60 \\u233? \\u-10179?\\u-8704?\\par\n"},
    {"tab as a tab, other control bytes dropped", "`a\tb` c\x01" "d\x1b[1m\n",
     "\\pard\\sb60\\sa60 {\\f1\\fs20 a\\tab b\\f0\\fs24} cd[1m\\par\n"},
    {"inlines", "*i* **b** ~~s~~ `c{` a  \nb\nc\n",
     "\\pard\\sb60\\sa60 {\\i i} {\\b b} {\\strike s} {\\f1\\fs20 c\\{\\f0\\fs24} a\\line b "
     "c\\par\n"},
    {"headings", "# One\n\n###### Six\n",
     "\\pard\\sb240\\sa120\\b\\f0\\fs36 One\\b0\\fs24\\par\n"
     "\\pard\\sb240\\sa120\\b\\f0\\fs22 Six\\b0\\fs24\\par\n"},
    {"quote", "> q *e*\n", "\\pard\\li360\\ri360\\i\\cf3 q {\\i e}\\par\n\\i0\\cf0\\pard\n"},
    {"task items", "- [x] done\n- [ ] todo\n",
     "\\pard\\li360\\fi-360 \\u9745? done\\par\n\\pard\\li360\\fi-360 \\u9744? todo\\par\n"
     "\\pard\\f0\\fs24\n"},
    {"numbered list from its start, nested bullets", "3. a\n\n   more\n4. b\n   - n\n",
     "\\pard\\li360\\fi-360 3. a\\par\\pard\\li360 more\\par\n"
     "\\pard\\li360\\fi-360 4. b\\par\n\\pard\\li720\\fi-360 \\bullet  n\\par\n\\pard\\f0\\fs24\n"
     "\\pard\\f0\\fs24\n"},
    // No empty paragraph: every block in an item ends its own.
    {"blocks after blocks in an item", "- a\n  - n\n\n  ```\n  c\n  ```\n  > q\n- b\n",
     "\\pard\\li360\\fi-360 \\bullet  a\\par\n\\pard\\li720\\fi-360 \\bullet  n\\par\n"
     "\\pard\\f0\\fs24\n\\pard\\li360\\cbpat4\\f1\\fs18 c\\par\\pard\\f0\\fs24\\cbpat0\n"
     "\\pard\\li360\\ri360\\i\\cf3 q\\par\n\\i0\\cf0\\pard\n"
     "\\pard\\li360\\fi-360 \\bullet  b\\par\n\\pard\\f0\\fs24\n"},
    {"list starting at zero numbers from one", "0. a\n1. b\n",
     "\\pard\\li360\\fi-360 1. a\\par\n\\pard\\li360\\fi-360 2. b\\par\n\\pard\\f0\\fs24\n"},
    {"code block", "```\nx{\n\ny\n```\n",
     "\\pard\\li360\\cbpat4\\f1\\fs18 x\\{\\par\n\\par\ny\\par\\pard\\f0\\fs24\\cbpat0\n"},
    {"rule of twelve", "***\n",
     "\\pard\\qc\\sb200\\sa200 \\u9472?\\u9472?\\u9472?\\u9472?\\u9472?\\u9472?\\u9472?\\u9472?"
     "\\u9472?\\u9472?\\u9472?\\u9472?\\par\\pard\n"},
    {"table with a short row", "| a | b |\n|---|---|\n| 1 |\n",
     "\\trowd\\trgaph108\\trleft0"
     "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\"
     "brdrw10\\cellx4500"
     "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\"
     "brdrw10\\cellx9000\n"
     "\\pard\\intbl\\b a\\b0\\cell\n\\pard\\intbl\\b b\\b0\\cell\n\\row\n"
     "\\trowd\\trgaph108\\trleft0"
     "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\"
     "brdrw10\\cellx4500"
     "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\"
     "brdrw10\\cellx9000\n"
     "\\pard\\intbl 1\\cell\n\\pard\\intbl \\cell\n\\row\n\\pard\\f0\\fs24\n"},
    {"definition list", "<dl>\n<dt>T &amp; <b>u</b></dt>\n<dd>D1</dd>\n<dd>D2</dd>\n</dl>\n",
     "\\pard\\b T & u\\b0\\par\n\\pard\\li360 D1\\par\n\\pard\\li360 D2\\par\n\\pard\\f0\\fs24\n"},
    {"callout", "<div class=\"callout\">Note<br>x &lt;y&gt;</div>\n",
     "\\pard\\li360\\ri360\\box\\brdrs\\brdrw15\\brdrcf3\\cbpat4\\f0\\fs22\\i Note\\line x "
     "<y>\\i0\\par\\pard\\f0\\fs24\n"},
    {"other HTML block as the text it shows",
     "<div>\n<p>a &amp; b</p><style>p { c: d }</style>\n<p>e<br>f</p><script>g</script>\n</div>\n",
     "\\pard a & b\\par\n\\pard e\\line f\\par\n"},
    {"HTML block in a quote at the quote's indent",
     "> <div>\n> <p>quoted</p>\n> <pre>\n> code\n> </pre>\n> </div>\n>\n> after\n",
     "\\pard\\li360\\ri360\\i\\cf3 \\pard\\li360\\ri360 quoted\\par\n"
     "\\pard\\li360\\ri360\\f1\\fs18 code\\par\\pard\\li360\\ri360\\f0\\fs24\n"
     "after\\par\n\\i0\\cf0\\pard\n"},
    {"definition list in a quote at the quote's indent",
     "> <dl><dt>T</dt><dd>D</dd></dl>\n",
     "\\pard\\li360\\ri360\\i\\cf3 \\pard\\li360\\ri360\\b T\\b0\\par\n"
     "\\pard\\li720 D\\par\n\\pard\\li360\\ri360\\f0\\fs24\n\\i0\\cf0\\pard\n"},
    {"inline script and style left out, blanks around them as one",
     "Hello <style>p{color:red}</style> world <script>alert(1)</script> end\n",
     "\\pard\\sb60\\sa60 Hello world end\\par\n"},
    {"line break tags", "a<br>b<BR/>c<br />d\n", "\\pard\\sb60\\sa60 a\\line b\\line c\\line d\\par\n"},
    {"superscript, mark, stray closing tag", "a<sup>2</sup> <mark>m</mark> </sub>x <sub>open\n",
     "\\pard\\sb60\\sa60 a{\\super 2} {\\highlight4 m} x {\\sub open}\\par\n"},
    {"link", "[a *b*](http://x.y/\"q\"\\\\)\n",
     "\\pard\\sb60\\sa60 {\\field{\\*\\fldinst{HYPERLINK "
     "\"http://x.y/\\\"q\\\"\\\\\"}}{\\fldrslt{\\ul\\cf2 "
     "a {\\i b}\\ulnone\\cf0 }}}\\par\n"},
    {"link address with braces", "[a](<http://x/{y}>) after\n",
     "\\pard\\sb60\\sa60 {\\field{\\*\\fldinst{HYPERLINK "
     "\"http://x/\\{y\\}\"}}{\\fldrslt{\\ul\\cf2 "
     "a\\ulnone\\cf0 }}} after\\par\n"},
    {"remote image as a link with its alt text", "![the *alt*](https://r.example/i.png)\n",
     "\\pard\\sb60\\sa60 {\\field{\\*\\fldinst{HYPERLINK \"https://r.example/i.png\"}}"
     "{\\fldrslt{\\ul\\cf2 the {\\i alt}\\ulnone\\cf0 }}}\\par\n"},
    {"image without alt text uses the title, then the word image",
     "![](http://r/a.png \"T\") ![ ](http://r/b.png)\n",
     "\\pard\\sb60\\sa60 {\\field{\\*\\fldinst{HYPERLINK \"http://r/a.png\"}}{\\fldrslt{\\ul\\cf2 T"
     "\\ulnone\\cf0 }}} {\\field{\\*\\fldinst{HYPERLINK \"http://r/b.png\"}}{\\fldrslt{\\ul\\cf2 "
     "image"
     "\\ulnone\\cf0 }}}\\par\n"},
};

TEST(RtfWriter, ExamplesAsData) {
    for (const Case &c : kCases) {
        // Without a base directory, and in GFM mode, unlike the footnote and math tests, which ask
        // for the unified mode.
        EXPECT_EQ(body_of(to_rtf(c.markdown)), c.body) << c.name;
    }
}

// Sharing 9000 twips among 20 columns would give 450 each, below the narrowest cell of 720. The
// table therefore grows past the text width, to 20 x 720 = 14400.
TEST(RtfWriter, TwentyColumnsUseTheNarrowestCells) {
    std::string row = "|";
    std::string rule = "|";
    // Both lines grow together, because a GFM table needs as many cells in its rule as in its
    // header.
    for (int i = 0; i < 20; ++i) {
        row += " c |";
        rule += "---|";
    }
    const std::string rtf = to_rtf(row + "\n" + rule + "\n");
    // \cellx gives a cell's right edge measured from the left, not its width. The backslash after
    // the number keeps 7200, the edge of the tenth cell, from matching.
    EXPECT_NE(rtf.find("\\cellx720\\"), std::string::npos);
    EXPECT_NE(rtf.find("\\cellx14400\n"), std::string::npos);
    // 15120 would be the edge of a twenty-first cell.
    EXPECT_EQ(rtf.find("\\cellx15120"), std::string::npos);
}

TEST(RtfWriter, FootnotesInTheOrderMet) {
    // The definitions stand in the opposite order to the references, so numbering by definition
    // would swap the two notes.
    const std::string body =
        body_of(to_rtf("a[^z] b[^a]\n\n[^a]: Second *one*.\n\n[^z]: First.\n", DRUVO_MODE_UNIFIED));
    EXPECT_EQ(body,
              "\\pard\\sb60\\sa60 a{\\super\\cf2 1} b{\\super\\cf2 2}\\par\n"
              "\\pard\\sb400\\sa200\\b\\fs28 Footnotes\\b0\\fs24\\par\n"
              "\\pard\\li360\\fi-360\\super 1\\nosupersub  First.\\par\n"
              "\\pard\\li360\\fi-360\\super 2\\nosupersub  Second {\\i one}.\\par\n");
}

TEST(RtfWriter, MathAsItsTex) {
    // Braces inside the TeX are escaped like any others, or they would open and close RTF groups.
    // In "\line  then" the first blank ends the control word and the second belongs to the text.
    EXPECT_EQ(body_of(to_rtf("Roots $x^{2}$ here\n\nso $$\na\n$$ then\n", DRUVO_MODE_UNIFIED)),
              "\\pard\\sb60\\sa60 Roots {\\i x^\\{2\\}} here\\par\n"
              "\\pard\\sb60\\sa60 so \\line {\\i a}\\line  then\\par\n");
}

// The first check covers a null tree, which gives a null result. The second nests 100,000 block
// quotes: code that took a stack frame for each could run out of stack. Finding the closing brace
// as well as the word shows that the document was written to its end.
TEST(RtfWriter, StubAndDeepTrees) {
    EXPECT_EQ(druvo_cmark_to_rtf(nullptr, nullptr), nullptr);
    const std::string deep = to_rtf(std::string(100000, '>') + " deep\n");
    EXPECT_NE(deep.find("deep"), std::string::npos);
    EXPECT_TRUE(deep.ends_with("}\n"));
}

// A one-pixel PNG.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0\x90wS\xde\0\0\0\x0cIDATx\x9c"
    "c\xf8\xcf\xc0\0\0\x03\x01\x01\0\xc9\xfe\x92\xef\0\0\0\0IEND\xae\x42\x60\x82",
    69);

// Mirrors the layout of picture data in the output: 32 bytes, so 64 digits, to a line. The 69
// bytes of kPng make two full lines and a last one of five bytes without a newline.
std::string hex_lines(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Where char is signed, a byte such as 0x89 is negative, and shifting it would give an
        // index before the table. Cast first, it gives 8 and then 9.
        out += kHex[static_cast<unsigned char>(bytes[i]) >> 4];
        out += kHex[static_cast<unsigned char>(bytes[i]) & 0x0F];
        if (i % 32 == 31) out += '\n';
    }
    return out;
}

// Pictures keep their proportions: 15 twips a pixel, scaled down to the
// 9000-twip text width. The sizes come from the PNG header and the JPEG
// frame marker.
TEST(RtfWriter, PicturesKeepTheirProportions) {
    test_support::TempFolder folder;
    const std::filesystem::path dir = folder.path();
    // A PNG has an 8-byte signature, then the length and type of its first chunk, 4 bytes each, so
    // the width starts at byte 16 and the height at 20. The checksum and pixel data stay those of
    // the one-pixel picture, so these files work as long as the writer takes the size from the
    // header without decoding.
    auto png_of = [](uint32_t width, uint32_t height) {
        std::string png = kPng;
        for (int i = 0; i < 4; ++i) {
            // The numbers are stored high byte first: 320 is 0x140, giving the bytes 0, 0, 1,
            // 0x40.
            png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
            png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
        }
        return png;
    };
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before a conversion reads it.
    std::ofstream(dir / "banner.png", std::ios::binary) << png_of(320, 96);
    std::ofstream(dir / "wide.png", std::ios::binary) << png_of(1200, 300);
    // SOI, an APP0 segment, then a baseline frame of 640 x 480 (height first).
    std::ofstream(dir / "photo.jpg", std::ios::binary)
        << std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x11\x08\x01\xE0\x02\x80\x03", 18);
    const std::string base = dir.string();
    // At 15 twips a pixel the banner is 4800 x 1440 and fits. The wide picture would be 18000 x
    // 4500 and is halved. The photo would be 9600 x 7200; cut to 9000, its height becomes 7200 x
    // 9000 / 9600 = 6750. Its height bytes 01 E0 are 480 and its width bytes 02 80 are 640, and
    // the reader must step over the APP0 segment to reach them.
    const struct {
        const char *name;
        // The blank at the end closes the last control word, so a longer number that starts with
        // the same digits does not match.
        const char *size;
    } cases[] = {
        {"banner.png", "\\pict\\pngblip\\picw320\\pich96\\picwgoal4800\\pichgoal1440 "},
        {"wide.png", "\\pict\\pngblip\\picw1200\\pich300\\picwgoal9000\\pichgoal2250 "},
        {"photo.jpg", "\\pict\\jpegblip\\picw640\\pich480\\picwgoal9000\\pichgoal6750 "},
    };
    for (const auto &c : cases) {
        const std::string rtf = to_rtf("![p](" + std::string(c.name) + ")\n", DRUVO_MODE_GFM, base.c_str());
        // A failure prints the start of the document alone, as the picture's hex digits would
        // swamp the message.
        EXPECT_NE(rtf.find(c.size), std::string::npos) << c.name << "\n" << rtf.substr(0, 600);
    }
}

TEST(RtfWriter, PicturesFromLocalFiles) {
    test_support::TempFolder folder;
    const std::filesystem::path dir = folder.path();
    std::ofstream(dir / "dot.png", std::ios::binary) << kPng;
    // These four bytes identify a JPEG but end before any frame, so there is no size to find.
    std::ofstream(dir / "photo.jpg", std::ios::binary) << std::string("\xFF\xD8\xFF\xE0", 4);
    // Has the name of a picture but not its first bytes, so the content must decide and not the
    // extension.
    std::ofstream(dir / "text.png", std::ios::binary) << "not a picture";
    std::ofstream(dir / "empty.png", std::ios::binary) << "";
    {
        std::string big = kPng;
        // Still starts as a valid PNG, and the zeros only pad it to 9 MiB. It is therefore its
        // size that must turn it into a link.
        big.resize(9u << 20, '\0');
        std::ofstream(dir / "big.png", std::ios::binary) << big;
    }
    // Opening a pipe for reading normally waits for a writer, and none comes here, so a writer
    // that opened it like a plain file would hang. The check is an ASSERT because without the pipe
    // this name would merely repeat the missing file's case.
    ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    const std::string base = dir.string();

    // A relative address is looked up in the base directory, while the JPEG check below passes an
    // absolute path and no base. One pixel gives a goal of 15 twips each way.
    EXPECT_EQ(body_of(to_rtf("![a](dot.png)\n", DRUVO_MODE_GFM, base.c_str())),
              "\\pard\\sb60\\sa60 {\\pict\\pngblip\\picw1\\pich1\\picwgoal15\\pichgoal15 " +
                  hex_lines(kPng) + "}\\par\n");
    // A JPEG whose size cannot be read is shown as a square inch.
    EXPECT_NE(to_rtf("![a](" + base + "/photo.jpg)\n")
                  .find("{\\pict\\jpegblip\\picwgoal1440"
                        "\\pichgoal1440 ffd8ffe0}"),
              std::string::npos);
    // All five fall back to a link with the alt text. It holds the address as written in the
    // Markdown, without the base directory in front.
    for (const char *name : {"text.png", "empty.png", "big.png", "fifo.png", "missing.png"}) {
        EXPECT_EQ(
            body_of(to_rtf(std::string("![alt](") + name + ")\n", DRUVO_MODE_GFM, base.c_str())),
            std::string("\\pard\\sb60\\sa60 {\\field{\\*\\fldinst{HYPERLINK \"") + name +
                "\"}}{\\fldrslt{\\ul\\cf2 alt\\ulnone\\cf0 }}}\\par\n")
            << name;
    }
}

// A NUL ends a part here: "A\0B\0" gives A and B, and an empty text gives no parts. Text after the
// last NUL is dropped, so output cut short shows up as a wrong count in the caller.
std::vector<std::string> split_nul(const std::string &text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    return parts;
}

TEST(RtfWriter, PandocReadsWhatWeWrite) {
    const auto peers = druvo::testing::pandoc_peers();
    if (!peers.pandoc_missing.empty()) {
        // FAIL returns from the test, so the skip below is reached just when the peers are
        // optional.
        if (peers.required) FAIL() << peers.pandoc_missing;
        GTEST_SKIP() << peers.pandoc_missing;
    }
    // The expected strings are fragments to look for, since the rest of the HTML is laid out by
    // Pandoc. In the second document an unescaped "}" in the address would close the link's groups
    // too early, and the text after it could be lost.
    const std::vector<std::pair<std::string, std::vector<std::string>>> documents = {
        {"# Title\n\nText *em* {a} \xC3\xA9 \xF0\x9F\x98\x80 [link](http://x.y/a)\n\n- one\n- "
         "two\n",
         {"Title", "<em>em</em>", "{a} \xC3\xA9", "href=\"http://x.y/a\"", "one", "two"}},
        {"[a](<http://x/}y{z>) text after the link\n\nNext paragraph.\n",
         {"text after the link", "Next paragraph."}},
        {"| a | b |\n|---|---|\n| 1 | 2 |\n\n```\ncode line\n```\n", {"<table", "code line"}},
    };
    std::string input;
    for (const auto &[markdown, expected] : documents) {
        const std::string rtf = to_rtf(markdown);
        int depth = 0;
        bool balanced = true;
        for (size_t i = 0; i < rtf.size(); ++i) {
            // The character after a backslash is passed over, so "\{", "\}" and "\\" do not count
            // as group braces.
            if (rtf[i] == '\\') {
                ++i;
            } else if (rtf[i] == '{') {
                ++depth;
            } else if (rtf[i] == '}') {
                // Requires the depth to stay at zero or above all the way, so "}{" fails although
                // its counts agree. Once balanced is false, the depth is no longer lowered, but
                // the check after the loop fails anyway.
                balanced = balanced && --depth >= 0;
            }
        }
        EXPECT_TRUE(balanced && depth == 0) << rtf;
        // The NUL goes between documents, not after the last one, and lets one Pandoc run handle
        // them all. It cannot occur inside a document, as to_rtf builds its text from a C string.
        if (!input.empty()) input += '\0';
        input += rtf;
    }
    const test_support::ToolRun run = test_support::run_program(
        peers.node.c_str(), {peers.pandoc_script, "--each", "rtf", "html"}, input);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> outputs = split_nul(run.out);
    // Must stop the test on a mismatch, because the loop below uses one index for both vectors.
    ASSERT_EQ(outputs.size(), documents.size()) << run.out;
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (const std::string &expected : documents[i].second) {
            EXPECT_NE(outputs[i].find(expected), std::string::npos) << expected << "\n"
                                                                    << outputs[i];
        }
    }
}

// Pandoc extracts the embedded picture as the very bytes of the file.
TEST(RtfWriter, PandocExtractsThePicture) {
    const auto peers = druvo::testing::pandoc_peers();
    if (!peers.pandoc_missing.empty()) {
        if (peers.required) FAIL() << peers.pandoc_missing;
        GTEST_SKIP() << peers.pandoc_missing;
    }
    test_support::TempFolder folder;
    std::ofstream(folder.path() / "dot.png", std::ios::binary) << kPng;
    const std::string base = folder.path().string();
    const std::string rtf = to_rtf("![a](dot.png)\n", DRUVO_MODE_GFM, base.c_str());
    // Prints each extracted media file as one line of hex, so binary data can be compared as text.
    // The directory macro must be a string literal, since it is joined to its neighbours at
    // compile time.
    const std::string script =
        "import { convert } from '" DRUVO_TEST_PEERS_DIR
        "/node_modules/pandoc-wasm/index.js';\n"
        "const chunks = [];\n"
        "for await (const chunk of process.stdin) chunks.push(chunk);\n"
        "const result = await convert({ from: 'rtf', to: 'html', 'extract-media': 'media' },\n"
        "                             Buffer.concat(chunks).toString('utf8'), {});\n"
        "for (const blob of Object.values(result.mediaFiles ?? {})) {\n"
        "    process.stdout.write(Buffer.from(await blob.arrayBuffer()).toString('hex') + '\\n');\n"
        "}\n";
    // The script uses import and a top-level await, which Node accepts from -e when told that the
    // input is a module.
    const test_support::ToolRun run =
        test_support::run_program(peers.node.c_str(), {"--input-type=module", "-e", script}, rtf);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string expected = hex_lines(kPng);
    // The script writes its digits without breaks, so the line breaks from hex_lines have to go.
    // std::remove only moves the kept characters forward, and erase then cuts off the rest.
    expected.erase(std::remove(expected.begin(), expected.end(), '\n'), expected.end());
    // Comparing the whole output also shows that exactly one picture was extracted, since a second
    // would add a line.
    EXPECT_EQ(run.out, expected + "\n");
}

}  // namespace
