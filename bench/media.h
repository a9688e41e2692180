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

// The film of long GOPs (a keyframe every 10 s) the engine is compared on with FFmpeg and mpv:
// 1080p24 for a full run, 360p for a quick one. Its label and length are in the result.
MediaFile PrepareFilm(const std::string& folder, bool quick);

// The long MP3 whose first sound is compared with mpv's: 60 min for a full run, the quick
// run's own 60 s one for a quick one.
MediaFile PrepareLongMp3(const std::string& folder, bool quick);

} // namespace bench
