// Fuzzes the Pandoc JSON reader, which reads what outside filters print:
// any text either fails cleanly or gives a tree, and the JSON written of
// that tree reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "writers/writers_plugins.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    std::string text(input.rest());
    text.resize(std::strlen(text.c_str()));  // the reader takes a C string

    cmark_node *document = druvo_pandoc_json_to_cmark(text.c_str());
    if (document == nullptr) return 0;
    char *written = druvo_cmark_to_pandoc_json(document);
    fuzz::check(written != nullptr, "a tree the reader made can be written");
    cmark_node *again = druvo_pandoc_json_to_cmark(written);
    fuzz::check(again != nullptr, "what the writer writes reads back");
    cmark_node_free(again);
    std::free(written);
    cmark_node_free(document);
    return 0;
}
