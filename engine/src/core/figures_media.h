// Images made into figures with captions, paragraph wrappers removed around
// figures and media, and automatic media from sibling files.
#pragma once

extern "C" {

char *druvo_expand_auto_media(const char *html, const char *base_directory);
char *druvo_convert_image_captions(const char *html, int image_captions, int title_captions_only);
char *druvo_strip_figure_paragraph_wrapper(const char *html);
char *druvo_strip_block_paragraph_wrapper(const char *html);

}  // extern "C"
