// Image size comments: some editors store an image's display size in an HTML
// comment holding a JSON object right after the image, as in
// `![](cat.png)<!--{"width":320}-->`. The reader is strict JSON; only a few
// keys are kept, as the attributes the image pass gives the image.
#pragma once

extern "C" {

typedef struct druvo_bear_image_attr {
    char *key;    // owned; one of width, height, style, class, id, rel, title
    char *value;  // owned; as written in the JSON (numbers kept as their text)
} druvo_bear_image_attr;

// Owned by the caller, zero-initialised before its first use (`= {}`); what
// it holds is freed at the start of every parse.
typedef struct druvo_bear_image_attrs {
    druvo_bear_image_attr pairs[7];
    int count;
} druvo_bear_image_attrs;

// True when the bytes from `start` (never read at or past `end`) begin with
// `<!--`, a JSON object and `-->`; `*after` is then the byte after `-->` and
// `attrs` holds the recognised keys (a key given twice keeps the later
// value). Otherwise false, with `attrs` empty.
bool druvo_parse_bear_image_comment(const char *start, const char *end, const char **after,
                                    druvo_bear_image_attrs *attrs);

// Frees the strings and sets count to 0.
void druvo_free_bear_image_attrs(druvo_bear_image_attrs *attrs);

}  // extern "C"
