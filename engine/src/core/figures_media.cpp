// Placeholders until figures and automatic media are built: keep the HTML.
#include "core/figures_media.h"

extern "C" {
char *druvo_expand_auto_media(const char *, const char *) { return nullptr; }
char *druvo_convert_image_captions(const char *, int, int) { return nullptr; }
char *druvo_strip_figure_paragraph_wrapper(const char *) { return nullptr; }
char *druvo_strip_block_paragraph_wrapper(const char *) { return nullptr; }
}
