// Inline images of the terminal writer: an outside viewer (imgcat, chafa,
// viu or catimg) draws the picture into the output, remote pictures are
// first fetched with curl, and a caption line follows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "druvo.h"
#include "writers/terminal_styles.h"

namespace druvo::terminal {

enum class Viewer { none = 0, imgcat = 1, chafa = 2, viu = 3, catimg = 4 };

const char *viewer_name(Viewer viewer);

// What one run settled about images.
struct ImageSettings {
    bool stdout_tty = false;
    bool inline_images = false;
    bool symbols = false;  // paginate_symbols: chafa's symbols or nothing
    bool curl = false;
    bool iterm = false;
    bool kitty = false;
    bool wezterm = false;
    bool use_256 = false;
    bool debug = false;
    int width = 50;
    Viewer viewer = Viewer::none;
};

ImageSettings settle_images(const druvo_options *options, bool use_256, bool debug);

// chafa's -f value for this terminal.
const char *chafa_format(const ImageSettings &settings);

// The first executable `name` on PATH, or nothing.
std::optional<std::string> tool_path(std::string_view name);

// A temporary file holding the picture at `url`, or nothing.
std::optional<std::string> download_image(std::string_view url);

// Runs the viewer on the file and appends what it drew; false when it failed.
bool show_image(std::string &output, const ImageSettings &settings, const std::string &path);

void append_caption(std::string &output, std::string_view path, std::string_view title,
                    std::string_view alt, const druvo_options *options, const Theme *theme,
                    bool use_256);

// Draws an image node's picture with its caption when the run allows it;
// false (with the reason among the debug lines) when the image is to be
// written as a link.
bool draw_image(std::string &output, const ImageSettings &settings, std::string_view url,
                std::string_view title, std::string_view alt, const druvo_options *options,
                const Theme *theme);

// Appends text without the control bytes (C0 but tab and line feed, DEL)
// that would command the terminal.
void append_clean(std::string &output, std::string_view text);

}  // namespace druvo::terminal
