// The benchmark's media: made once with GStreamer's own encoders (gst-launch-1.0) into a cache
// folder and reused while they are there. File names carry the recipe's parameters, so that a
// changed recipe makes a new file.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct MediaFile {
    std::string label;   // as the table shows it: "mp4 h264"
    std::string path;    // absolute
    double duration = 0; // seconds
    bool video = false;
};

// The four files of a full run, or the short, small ones of a quick run. Throws
// std::runtime_error when one cannot be made.
std::vector<MediaFile> PrepareMedia(const std::string& folder, bool quick);

} // namespace bench
