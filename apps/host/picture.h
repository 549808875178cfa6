// PNG pictures of the Surface Evolver scenes without a display: headless
// Surface Evolver (Debian's evolver-nox-d) loads a scene and writes it as
// PostScript, Ghostscript turns that into a PNG beside it.
#pragma once

#include <string>

namespace host {

class Picture {
public:
    // Finds both tools on PATH; `missing()` names those it did not find.
    Picture();
    bool available() const { return missing_.empty(); }
    const std::string& missing() const { return missing_; }

    // Renders `scene` ("ScrShot_S=<S>_.fe" in the current directory) to
    // "ScrShot_S=<S>_.png"; the tools' output is appended to `log_name`.
    // Returns an empty string, or what went wrong.
    std::string render(const std::string& scene, const std::string& log_name) const;

private:
    std::string evolver_, ghostscript_, missing_;
};

}  // namespace host
