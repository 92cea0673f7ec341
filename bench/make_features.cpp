// lumetta-bench-features: writes the feature-heavy benchmark document.
//
// The real-world corpus files are mostly headings, prose and code; this one
// exercises every construct the flavours treat specially, so that the cost of
// the extension passes shows. The output depends only on the target size:
// words come from a fixed table through a fixed-seed generator.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

// Size in bytes, used when no SIZE_BYTES argument is given.
constexpr std::size_t kDefaultSize = 1024 * 1024;

// Adding, removing or moving an entry changes the whole document, because word() draws an index
// modulo the table's length. Entries may hold multi-byte UTF-8 or a space, so one draw can add
// several bytes per character or two visible words.
constexpr std::string_view kWords[] = {
    "markdown", "preview",  "engine",  "render",   "table",    "list",     "quote",
    "heading",  "anchor",   "syntax",  "parser",   "flavour",  "document", "section",
    "note",     "value",    "result",  "option",   "pipeline", "node",     "inline",
    "block",    "text",     "output",  "format",   "style",    "theme",    "image",
    "link",     "footnote", "math",    "equation", "code",     "fence",    "metadata",
    "the",      "a",        "of",      "and",      "with",     "for",      "in",
    "über",     "café",     "naïve",   "日本語",   "Ελληνικά", "emoji 🙂", "résumé",
};

// A small deterministic generator (xorshift64*): the same bytes every run.
class Random {
public:
    // Returns a value from 0 to bound - 1; bound must not be zero, as it is the divisor. Each call
    // advances the state, so one extra draw anywhere shifts everything generated after it.
    std::size_t below(std::size_t bound) {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        // The product wraps modulo 2^64 and the shift keeps its top 31 bits, so the value fits
        // even a 32-bit size_t.
        return static_cast<std::size_t>((state_ * 0x2545F4914F6CDD1DULL) >> 33) % bound;
    }
    std::string_view word() { return kWords[below(std::size(kWords))]; }

private:
    // Must not be zero: shifts and exclusive-ors would keep it zero, and every draw would then
    // return 0.
    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

// Appends Markdown to a string owned by the caller, which must outlive the writer. The generator
// is a member, so each new Writer restarts the same word sequence.
class Writer {
public:
    explicit Writer(std::string &out) : out_(out) {}

    // A sentence of plain words with one inline construct chosen by `kind`.
    void sentence(std::size_t n, std::size_t kind) {
        const std::string id = std::to_string(n);
        words(4 + random_.below(6));
        // Callers pass an unreduced kind; 13, for example, selects case 3.
        switch (kind % 10) {
        case 0: out_ += " *" + std::string(random_.word()) + "*"; break;
        case 1: out_ += " **" + std::string(random_.word()) + " strong**"; break;
        case 2: out_ += " ~~" + std::string(random_.word()) + "~~"; break;
        case 3: out_ += " `code_" + id + "()`"; break;
        case 4: out_ += " $x_{" + id + "}^2 + y = \\alpha$"; break;
        case 5: out_ += " [a link](https://example.com/page/" + id + " \"Title " + id + "\")"; break;
        case 6: out_ += " [reference " + id + "][ref-" + id + "]"; break;
        case 7: out_ += " ![image " + id + "](images/picture-" + id + ".png \"Picture\")"; break;
        case 8: out_ += " a footnote[^fn-" + id + "]"; break;
        default: out_ += " <https://www.example.org/" + id + "> and _under_ &amp; &copy;"; break;
        }
        out_ += ' ';
        words(3 + random_.below(5));
        out_ += ". ";
    }

    void paragraph(std::size_t n) {
        // Kinds advance by three while the id stays n: paragraph 1 uses kinds 1, 4, 7 and 10,
        // giving bold, math, an image and emphasis. The three paragraphs of a section, n to n + 2,
        // together reach all ten kinds.
        for (std::size_t i = 0; i < 4; ++i) sentence(n, n + i * 3);
        out_ += "\n\n";
    }

    void section(std::size_t n) {
        const std::string id = std::to_string(n);
        // The explicit id is the target of the link in this section's footnote, so both must
        // change together.
        out_ += "## Section " + id + " " + std::string(random_.word()) + " {#sec-" + id +
                " .chapter}\n\n";
        paragraph(n);
        out_ += "### Table " + id + "\n\n";
        table(n);
        out_ += "### Tasks and lists\n\n";
        lists(n);
        // Later ids make forward references: section 1 writes [ref-3] through paragraph(3), and
        // its definition comes with section 3 if the size reaches that far.
        paragraph(n + 1);
        code_and_math(n);
        out_ += "> A quoted " + std::string(random_.word()) + " with **emphasis**.\n>\n"
                "> > Nested quote, " + std::string(random_.word()) + " ~~gone~~.\n>\n"
                "> - a list in a quote\n> - second item\n\n";
        out_ += "<div class=\"note\" id=\"note-" + id + "\">\n<p>Raw HTML block " + id +
                " &mdash; <em>kept</em>.</p>\n</div>\n\n";
        out_ += "Term " + id + "\n: Definition of the " + std::string(random_.word()) +
                " term.\n: A second definition.\n\n";
        out_ += "A paragraph with attributes " + std::string(random_.word()) +
                ".\n{: .highlight #para-" + id + "}\n\n";
        paragraph(n + 2);
        out_ += "[ref-" + id + "]: https://example.com/reference/" + id + " \"Reference " + id +
                "\"\n\n";
        out_ += "[^fn-" + id + "]: The footnote of section " + id + ", with `code` and a " +
                "[link](#sec-" + id + ").\n\n";
        // The blank line written before this matters: directly under text, the dashes would turn
        // that text into a heading.
        out_ += "---\n\n";
    }

private:
    // Puts spaces only between words, so callers add any separator around the run.
    void words(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) out_ += ' ';
            out_ += random_.word();
        }
    }

    void table(std::size_t n) {
        out_ += "| Name | Count | Share | Note |\n|:-----|------:|:-----:|------|\n";
        for (std::size_t row = 0; row < 6; ++row) {
            // Counts start at n * 7 and there are six rows, so sections never share one: 7 to 12,
            // then 14 to 19. The backslash before the pipe in the code span keeps it from ending
            // the cell.
            out_ += "| " + std::string(random_.word()) + " | " + std::to_string(n * 7 + row) +
                    " | " + std::to_string(random_.below(100)) + "% | *" +
                    std::string(random_.word()) + "* `x\\|y` |\n";
        }
        out_ += "\n";
    }

    void lists(std::size_t n) {
        out_ += "- [x] done " + std::string(random_.word()) + "\n";
        out_ += "- [ ] open " + std::string(random_.word()) + "\n";
        out_ += "- Parent item " + std::to_string(n) + "\n";
        // Indentation sets the depth: two spaces match the parent's text, and the five below match
        // the text after "2. ".
        out_ += "  1. first nested\n  2. second nested with `code`\n";
        out_ += "     - deeper " + std::string(random_.word()) + "\n";
        out_ += "     - deeper still\n";
        out_ += "- Last item\n\n";
        out_ += "3. Ordered from three\n4. Then four\n\n";
    }

    void code_and_math(std::size_t n) {
        const std::string id = std::to_string(n);
        static constexpr std::string_view kLanguages[] = {"cpp", "python", "json", "sh", ""};
        // The language cycles with n: section 1 gets python, section 5 cpp.
        out_ += "```" + std::string(kLanguages[n % std::size(kLanguages)]) + "\n";
        // Dollar signs inside the fence must stay literal text.
        out_ += "int value_" + id + " = compute(" + id + ", \"text\");  // $not math$\n";
        out_ += "for (auto &item : items) { total += item * 2; }\n";
        out_ += "if (a < b && b > c) return *pointer_" + id + ";\n```\n\n";
        out_ += "$$\n\\sum_{i=0}^{" + id + "} i^2 = \\frac{n(n+1)(2n+1)}{6}\n$$\n\n";
    }

    std::string &out_;
    Random random_;
};

// The target is a minimum: whole sections are added until it is reached, so the result usually
// runs past it.
std::string make_document(std::size_t target) {
    std::string out;
    // The extra room is for the last section's overshoot; the string still grows if that is not
    // enough.
    out.reserve(target + 8192);
    // Front matter has to be the very first bytes to be recognised.
    out += "---\n"
           "title: Feature benchmark\n"
           "author: Lumetta benchmark generator\n"
           "date: 2024-01-01\n"
           "tags: [markdown, benchmark, features]\n"
           "description: >\n"
           "  A generated document that uses every construct the preview treats\n"
           "  specially.\n"
           "---\n\n"
           "# Feature benchmark\n\n"
           "{{TOC}}\n\n";
    Writer writer(out);
    for (std::size_t n = 1; out.size() < target; ++n) writer.section(n);
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: lumetta-bench-features OUT.md [SIZE_BYTES]\n";
        return 2;
    }
    std::size_t size = kDefaultSize;
    if (argc == 3) {
        const std::string_view text = argv[2];
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
        // Requiring end to reach the end of the text rejects "10k", where parsing stops at the k.
        // Empty, negative and overflowing values come back as errors.
        if (error != std::errc() || end != text.data() + text.size() || size == 0) {
            std::cerr << "lumetta-bench-features: bad size '" << text << "'\n";
            return 2;
        }
    }
    const std::string document = make_document(size);
    // Binary mode keeps each newline one byte, so the file is as long as the string.
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << document;
    // A failed open or write leaves the stream failed, so this one check covers both, and flushing
    // brings out errors still held in the buffer.
    if (!file.flush()) {
        std::cerr << "lumetta-bench-features: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
