// Image attributes: sizes, lists and size comments written after an image's
// address (`![cat](cat.png width=300 @2x)`, `![cat](cat.png){.framed}`,
// `![cat](cat.png)<!--{"width":300}-->`) or on a reference definition
// (`[cat]: cat.png width=300`). A text pass before parsing takes them out of
// the Markdown, leaving plain images, and records them as entries; a tree
// pass after parsing gives each image node its entry's attribute text, a
// srcset, or the markers the HTML renderer turns into picture and video
// elements.
#pragma once

#include "cmark_compat.h"
#include "base/attributes.h"

extern "C" {

// What one image (or one reference definition) asked for; a list, newest
// first, owned by the conversion and freed with druvo_free_image_attributes.
struct druvo_image_attribute_entry {
    char *url;                     // the address as the parsed tree holds it
    druvo_attributes *attributes;  // never NULL
    int image_number;              // running number of the image in the text; -1 for a
                                   // reference definition; -2 once an image took it
    int address_ordinal;           // how many images with this address came before it
    char *reference;               // label of the definition it came from, or NULL
    struct druvo_image_attribute_entry *next;
};

// The text with the attributes taken out and addresses percent-encoded
// (outside CommonMark and GFM); `*entries` receives the list (NULL when
// nothing was found). NULL when nothing changed, for a NULL text or an
// unknown mode, or when memory runs out (then `*entries` is NULL too).
char *druvo_preprocess_image_attributes(const char *text, druvo_image_attribute_entry **entries,
                                        int mode);

// Gives the images under `document` their entries' attributes. The n-th
// image with an address takes the entry of the n-th image with that
// address in the text (an image using a reference definition has an entry
// of its own); entries of the definitions themselves are not applied.
void druvo_apply_image_attributes(cmark_node *document, druvo_image_attribute_entry *entries);

void druvo_free_image_attributes(druvo_image_attribute_entry *entries);

}  // extern "C"
