// Fuzzes the engine's metadata: blocks at the start of a document for each
// flavour, lookup, merging, command text, YAML printing, metadata files and
// the replacement of metadata variables.
//
// Input layout: byte 0 picks the flavour (byte % 6); byte 1, bit 0 also
// reads the text as a metadata file, bit 1 replaces "[%key]" variables in
// the text after the block; the rest is the document.
#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "readers/metadata.h"
#include "passes/source/metadata_variables.h"
#include "fuzz_support.h"

namespace {

// Keys the pipeline itself asks for.
constexpr const char *kKeys[] = {"title",       "author",           "css",
                                 "HTML Header", "Base Header Level", "quotes language",
                                 "language",    "bibliography",      "transclude base"};

// Lookups are linear: only the newest pairs are looked up again, so that the
// check stays linear too.
constexpr std::size_t kKeysLookedUpAgain = 64;

void lookUp(const druvo_metadata_item *list) {
    for (const char *key : kKeys) (void)druvo_metadata_get(list, key);
    std::size_t index = 0;
    for (const druvo_metadata_item *item = list; item != nullptr; item = item->next, ++index) {
        fuzz::check(item->key != nullptr && item->value != nullptr, "pairs have both strings");
        if (index < kKeysLookedUpAgain && item->key[0] != '\0') {
            fuzz::check(druvo_metadata_get(list, item->key) != nullptr, "every key is found");
        }
    }
}

// Prints to memory: the fuzzer never writes files it does not clean up.
void print(const druvo_metadata_item *list) {
    char *text = nullptr;
    std::size_t length = 0;
    FILE *stream = open_memstream(&text, &length);
    if (stream == nullptr) return;
    druvo_metadata_fprint_yaml_document(stream, list);
    std::fclose(stream);
    std::free(text);
}

druvo::MetadataList fromFile(const std::string &text) {
    const std::filesystem::path path = fuzz::scratchFolder() / "metadata.txt";
    std::ofstream(path, std::ios::binary) << text;
    druvo::MetadataList list(druvo_load_metadata_from_file(path.c_str()));
    std::filesystem::remove(path);
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input input(data, size);
    const int mode = input.byte() % 6;
    const std::uint8_t selector = input.byte();
    std::string text(input.rest());
    text.resize(std::strlen(text.c_str()));  // the engine reads C strings

    char *cursor = text.data();
    druvo::MetadataList block(druvo_extract_metadata_for_mode(&cursor, mode));
    fuzz::check(cursor >= text.data() && cursor <= text.data() + text.size(),
                "the cursor stays in the text");
    fuzz::check(block != nullptr || cursor == text.data(), "the cursor moves past a block only");
    lookUp(block.get());

    druvo::MetadataList command(druvo_parse_command_metadata(text.c_str()));
    lookUp(command.get());
    druvo::MetadataList merged(druvo_merge_metadata(block.get(), command.get(), nullptr));
    lookUp(merged.get());
    std::size_t index = 0;
    for (const druvo_metadata_item *item = command.get();
         item != nullptr && index < kKeysLookedUpAgain; item = item->next, ++index) {
        fuzz::check(item->key[0] == '\0' || druvo_metadata_get(merged.get(), item->key) != nullptr,
                    "merging keeps every key of a later list");
    }
    print(merged.get());

    if ((selector & 0x01) != 0) lookUp(fromFile(text).get());
    if ((selector & 0x02) != 0) {
        const druvo_options options = druvo_options_for_mode(mode);
        druvo_free_string(druvo_metadata_replace_variables(cursor, block.get(), &options));
    }
    return 0;
}
