// Media files for tests, made with GStreamer's own encoders on first use and kept in a
// cache folder: $SAISEI_TEST_MEDIA_DIR if set, else the folder the build gave
// (SAISEI_TEST_MEDIA_DIR at compile time). A file that is already there is reused, so only
// the first test run pays for encoding; several test processes may ask at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class TestMedia {
public:
    enum class Kind {
        WebmVp8Vorbis,   // 320x240, 3 s
        Mp4H264Aac,      // 176x144, 3 s
        OggTheoraVorbis, // 240x180, 3 s
        VideoOnlyMp4,    // 200x150 H.264 (cropped from coded 208x160), 2 s, no audio
        LongGopMp4,      // 256x144 H.264 with B-frames, 25 fps, a keyframe every 4 s, 6 s, AAC
        ShortWebm,       // 160x120 VP8/Vorbis, 0.5 s
        Mp3,             // audio only, 2 s, with the Xing header that gives its length up front
        Mp3Bare,         // the same without the header: its length is only estimated while playing
        Wav,             // audio only, 2 s
        NotMedia,        // 64 KiB of noise no demuxer recognises
        Empty,           // zero bytes
        Directory,
        Pipe,    // a named pipe with no writer
        Missing, // a name in the cache folder with nothing behind it
        Png,     // a 64x48 still image

        // Damaged or disguised files, made from the ones above.
        OneByte,           // the first byte of the WebM
        NoiseMp4,          // NotMedia's noise named .mp4
        NoiseMkv,          // the same named .mkv
        Text,              // a few lines of text
        Mp4CutInIndex,     // the MP4 (index at its end) cut in the middle of the index
        GarbledWebm,       // the 3 s WebM with 16 KiB of noise over its middle
        GarbledMp4,        // the 3 s MP4 with 16 KiB of noise over its middle
        BadMatroskaHeader, // the WebM's magic, then noise where its header was
        SparseWav,         // a RIFF/WAVE header claiming ~4 GiB of samples, 3 GiB long, no disk used
        UndecodableAudio,  // the WebM as Matroska, its audio track's codec renamed to one nobody decodes

        // Names that are not regular files.
        DanglingLink, // a symbolic link to nothing
        LinkLoop,     // a symbolic link to itself
        LinkToDevice, // a symbolic link to /dev/zero

        MpegTs, // 160x120 H.264 with MP2 audio in an MPEG transport stream, 3 s; the demuxer
                // gives its length from its size and bit rate

        // Longer films.
        MinuteWebm, // 160x120 VP8 at 10 fps (a keyframe a second) with Vorbis, 60 s: room for 30 s steps
        SoakWebm,   // 160x120 VP8 at 5 fps with 16 kHz mono Vorbis, 25 min: made in seconds, played for long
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
    // spaces, '#', '%', '?', non-ASCII). The name is a single path component, of any bytes
    // but '/' and NUL (not necessarily UTF-8), up to the file system's 255.
    static std::string CopyAs(Kind kind, std::string_view fileName);

    // The first `percent` of a kind's file, keeping its extension.
    static std::string Truncated(Kind kind, int percent);

    // A new copy of a kind's file, made again on every call (for a test that damages it),
    // in a folder of this process's own.
    static std::string FreshCopy(Kind kind, std::string_view fileName);

    // A copy at the end of nested folders, its path about `length` bytes long.
    static std::string NestedCopy(Kind kind, std::size_t length);

    static Facts FactsOf(Kind kind);

    // The cache folder, created if needed.
    static std::string Folder();
};
