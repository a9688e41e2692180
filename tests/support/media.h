// Media files for tests, made with GStreamer's own encoders on first use and kept in a
// cache folder: $SAISEI_TEST_MEDIA_DIR if set, else the folder the build gave
// (SAISEI_TEST_MEDIA_DIR at compile time). A file that is already there is reused, so only
// the first test run pays for encoding; several test processes may ask at once.
#pragma once

#include <string>
#include <string_view>

class TestMedia {
public:
    enum class Kind {
        WebmVp8Vorbis,   // 320x240, 3 s
        Mp4H264Aac,      // 176x144, 3 s
        OggTheoraVorbis, // 240x180, 3 s
        VideoOnlyMp4,    // 200x150 H.264 (cropped from coded 208x160), 2 s, no audio
        ShortWebm,       // 160x120 VP8/Vorbis, 0.5 s
        Mp3,             // audio only, 2 s, with the Xing header that gives its length up front
        Mp3Bare,         // the same without the header: its length is only estimated while playing
        Wav,             // audio only, 2 s
        NotMedia,        // 64 KiB of noise no demuxer recognises
        Empty,           // zero bytes
        Directory,
        Pipe,            // a named pipe with no writer
        Missing,         // a name in the cache folder with nothing behind it
    };

    // What a media kind holds, for checking what a player reports.
    struct Facts {
        double duration = 0; // seconds
        int width = 0;       // 0 when there is no video
        int height = 0;
        bool audio = false;
    };

    // The absolute path of a file of that kind, made first if it is missing. Throws
    // std::runtime_error when it cannot be made.
    static std::string Path(Kind kind);

    // A copy of a kind's file under another name (for names that need escaping in a URI:
    // spaces, '#', '%', '?', non-ASCII). The name is a single path component, UTF-8.
    static std::string CopyAs(Kind kind, std::string_view fileName);

    static Facts FactsOf(Kind kind);

    // The cache folder, created if needed.
    static std::string Folder();
};
