// The value-type interface: modes, options sent as a dictionary, and the
// conversions' agreement with the string interface.
#include "bindings/druvo_interface.h"

#include <gtest/gtest.h>

#include <string>

#include "bindings/druvo_string_conversion.h"

namespace {

TEST(DruvoModeValues, RawValuesMatchExactly) {
    // The round trip shows that each mode has a raw value of its own, since two modes sharing one
    // could not both come back.
    for (DruvoMode mode : kAllDruvoModes) {
        EXPECT_EQ(druvoModeFromRawValue(rawValue(mode)), mode);
    }
    EXPECT_EQ(rawValue(kAllDruvoModes.front()), "commonmark");
    EXPECT_EQ(rawValue(kAllDruvoModes.back()), "quarto");
    // Raw values are compared exactly: another letter case, the short name "mmd" or a trailing
    // space gives no mode. DruvoStringConversion::druvoModeFromString differs here, as it ignores
    // case, knows "MMD" and turns unknown names into unified.
    for (const char *raw : {"Quarto", "mmd", "GFM", "", "unified "}) {
        EXPECT_EQ(druvoModeFromRawValue(raw), std::nullopt) << raw;
    }
    EXPECT_EQ(druvoAttributedSourceFromRawValue("html"), DruvoAttributedSource::html);
    EXPECT_EQ(druvoAttributedSourceFromRawValue("RTF"), std::nullopt);
}

// Two kinds of option behave differently. A plain flag is sent only when true, while a value that
// may be absent is sent whenever it is present, even as false or as an empty string.
TEST(DruvoOptionsValue, OnlyTrueFlagsAndPresentValuesAreSent) {
    EXPECT_TRUE(DruvoOptions().dictionary().empty());
    EXPECT_EQ(DruvoOptions::defaults(), DruvoOptions());

    DruvoOptions options;
    options.pretty = true;
    options.unsafe = false;
    options.stylesheet = "";
    options.enableAutolink = false;
    options.outputFormat = "rtf";
    // unsafe is missing from the expected dictionary although it was assigned, because false is
    // also its unset state. enableAutolink was assigned false too and is there.
    EXPECT_EQ(options.dictionary(), (DruvoDictionary{{"pretty", true},
                                                      {"stylesheet", ""},
                                                      {"enableAutolink", false},
                                                      {"outputFormat", "rtf"}}));
}

TEST(DruvoValueConversions, AgreeWithTheStringInterface) {
    const std::string text = "# Title\n\nSee www.example.com and *this*.\n";
    // Untouched options make an empty dictionary, so passing them must equal passing none.
    EXPECT_EQ(druvoHTML(text, DruvoMode::gfm, DruvoOptions()), druvoHTML(text, DruvoMode::gfm));
    EXPECT_EQ(druvoHTML(text), DruvoStringConversion::convertWithDruvo(text, "unified"));
    EXPECT_EQ(Druvo::convert(text, DruvoMode::kramdown),
              DruvoStringConversion::convertWithDruvo(text, "kramdown"));
    // The engine's version is pinned here, so this text has to change together with the engine.
    EXPECT_EQ(Druvo::version(), "1.1.28");

    // enableAutolink false is sent and switches bare links off.
    DruvoOptions no_links;
    no_links.enableAutolink = false;
    // Shows first that GFM links the bare address by itself; without this the next expectation
    // could pass with no option sent.
    EXPECT_NE(druvoHTML(text, DruvoMode::gfm).find("<a href"), std::string::npos);
    EXPECT_EQ(druvoHTML(text, DruvoMode::gfm, no_links).find("<a href"), std::string::npos);

    // A false flag is never sent, so it cannot clear the flavour's own.
    DruvoOptions safe;
    safe.unsafe = false;
    // Unified lets raw HTML through by default, and the unsent false leaves that as it is.
    EXPECT_NE(druvoHTML("<b>x</b>\n", DruvoMode::unified, safe).find("<b>x</b>"),
              std::string::npos);

    DruvoOptions other_format;
    other_format.outputFormat = "pdf";
    // An output format the engine interface does not know falls back to HTML instead of failing.
    EXPECT_EQ(druvoHTML(text, DruvoMode::gfm, other_format), druvoHTML(text, DruvoMode::gfm));
    EXPECT_TRUE(druvoRTF(text, DruvoMode::gfm, DruvoOptions()).starts_with("{\\rtf1"));

    EXPECT_EQ(Druvo::convert("x\n", DruvoMode::gfm, std::string("file:///tmp/d.md"), true),
              DruvoStringConversion::convertWithDruvoSourceURL("x\n", "gfm",
                                                                std::string("file:///tmp/d.md")));
}

TEST(DruvoValueConversions, AttributedStrings) {
    // Empty text gives an empty attributed string, which is a value and not the missing result
    // that stands for a failed read.
    EXPECT_EQ(druvoAttributedString("", DruvoMode::unified, DruvoOptions(),
                                    DruvoAttributedSource::rtf),
              DruvoAttributedString{});
    const auto read = druvoAttributedString("# A &amp; B\n\nText *here*.\n", DruvoMode::unified,
                                            DruvoOptions(), DruvoAttributedSource::html);
    ASSERT_TRUE(read);
    // The text passes through the engine's HTML and back: &amp; is decoded, the emphasis tags
    // vanish and the newline after the last paragraph is not kept.
    EXPECT_EQ(read->string, "A & B\nText here.");
}

// The engine's RTF output is read back here, so writer and reader must agree on how a character
// above U+FFFF is split and joined.
TEST(DruvoValueConversions, AttributedStringFromRtfKeepsCharactersAboveBmp) {
    const auto read = druvoAttributedString("Smile \xf0\x9f\x98\x80 now\n", DruvoMode::unified,
                                            DruvoOptions(), DruvoAttributedSource::rtf);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->string, "Smile \xf0\x9f\x98\x80 now");
}

// A short text whose metadata value its variables repeat passes the size
// check as given, but the engine's passes make a text too complex to parse
// of it: the preview's conversions say the engine refused it.
TEST(DruvoValueConversions, PreviewConversionsTellWhetherTheEngineRefusedTheText) {
    // The 9-byte piece is repeated until 890 bytes are reached, which takes 99 rounds and gives
    // 891 bytes of nested quote and list markers.
    std::string value;
    while (value.size() < 890) value += "> - > 1. ";
    const auto document = [&](int uses) {
        std::string text = "---\nbig: \"" + value + "\"\n---\n\n";
        for (int i = 0; i < uses; ++i) text += "[%big]\n\n";
        return text;
    };
    // With 8000 uses of 8 bytes each the text is under 65,000 bytes, but replacing every use by
    // the 891-byte value makes more than 7 million.
    const std::string expanding = document(8000);
    // If the size check already failed, the refusal below would prove nothing about the engine's
    // own passes.
    ASSERT_TRUE(Druvo::withinLimits(expanding));
    for (const int uses : {8000, 2}) {
        SCOPED_TRACE(uses);
        const std::string text = document(uses);
        // The flag starts with the wrong answer, false for 8000 uses and true for 2, so a call
        // that leaves it untouched fails in either case.
        bool refused = uses == 2;
        const std::string html = Druvo::convert(text, DruvoMode::unified, std::nullopt, true, &refused);
        EXPECT_EQ(refused, uses == 8000);
        EXPECT_EQ(html.empty(), uses == 8000);
        // Set wrong again, because the first conversion has just left the right answer in it.
        refused = uses == 2;
        const std::string limited = Druvo::convertForPreview(text, DruvoMode::unified,
                                                             DruvoOptions::defaults(), &refused);
        EXPECT_EQ(refused, uses == 8000);
        EXPECT_EQ(limited.empty(), uses == 8000);
    }
}

}  // namespace
