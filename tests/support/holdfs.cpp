// A FUSE file system of one media file, whose reads a test can hold or fail, as a dead network
// share or a pulled drive does to a player:
//
//   holdfs SOURCE MOUNTPOINT CONTROL
//
// mounts MOUNTPOINT with one file, "media" + SOURCE's extension, the source's bytes. CONTROL is
// an ordinary file outside the mount (so that setting it never waits for the file system it
// controls); its first word sets how reads of the media go from then on:
//   pass   reads are answered (and held reads go on)
//   hold   every read waits until the mode changes
//   eio    every read fails with EIO
// CONTROL.state is kept at "MODE HELD READS": HELD how many reads wait right now, READS how
// many have been asked for in all. It runs in the foreground until unmounted (fusermount3 -u)
// or sent SIGTERM.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

enum class Mode { Pass, Hold, Eio };

struct Files {
    std::string mediaName; // "/media.webm"
    std::vector<char> media;
    std::mutex mutex;
    std::condition_variable changed;
    Mode mode = Mode::Pass;
    int held = 0;
    long reads = 0;
};

Files files;

const char* ModeName(Mode mode)
{
    switch (mode) {
    case Mode::Hold:
        return "hold";
    case Mode::Eio:
        return "eio";
    case Mode::Pass:
        break;
    }
    return "pass";
}

std::string ControlText(const std::unique_lock<std::mutex>&)
{
    return std::string(ModeName(files.mode)) + " " + std::to_string(files.held) + " " + std::to_string(files.reads) +
        "\n";
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*)
{
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (path == files.mediaName) {
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(files.media.size());
        return 0;
    }
    return -ENOENT;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, files.mediaName.c_str() + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int Open(const char* path, fuse_file_info* fi)
{
    if (path != files.mediaName)
        return -ENOENT;
    fi->direct_io = 1; // every read comes here, none from the page cache
    return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*)
{
    if (path != files.mediaName)
        return -ENOENT;
    {
        std::unique_lock lock(files.mutex);
        ++files.reads;
        ++files.held;
        files.changed.notify_all();
        files.changed.wait(lock, [] { return files.mode != Mode::Hold; });
        --files.held;
        files.changed.notify_all();
        if (files.mode == Mode::Eio)
            return -EIO;
    }
    if (offset >= static_cast<off_t>(files.media.size()))
        return 0;
    const size_t n = std::min(size, files.media.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, files.media.data() + offset, n);
    return static_cast<int>(n);
}

// Follows CONTROL and keeps CONTROL.state, until the process ends.
void Follow(const std::string& control)
{
    const std::string state = control + ".state";
    std::string written;
    for (;;) {
        std::ifstream in(control);
        std::string word;
        in >> word;
        Mode mode = Mode::Pass;
        if (word == "hold")
            mode = Mode::Hold;
        else if (word == "eio")
            mode = Mode::Eio;
        std::unique_lock lock(files.mutex);
        if (mode != files.mode) {
            files.mode = mode;
            files.changed.notify_all();
        }
        const std::string text = ControlText(lock);
        if (text != written) {
            lock.unlock();
            {
                std::ofstream out(state + ".new");
                out << text;
            }
            std::rename((state + ".new").c_str(), state.c_str());
            written = text;
            lock.lock();
        }
        files.changed.wait_for(lock, std::chrono::milliseconds(5));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SOURCE MOUNTPOINT CONTROL\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "holdfs: cannot read %s\n", argv[1]);
        return 2;
    }
    files.media.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::string source = argv[1];
    const auto dot = source.find_last_of('.');
    files.mediaName = "/media" + (dot == std::string::npos ? std::string() : source.substr(dot));

    fuse_operations operations{};
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.read = Read;

    std::thread(Follow, std::string(argv[3])).detach();

    // Foreground, several threads (a held read must not hold every other), and the
    // kernel asked to keep nothing.
    std::vector<std::string> arguments{argv[0], "-f", argv[2], "-o", "auto_unmount,attr_timeout=0,entry_timeout=0"};
    std::vector<char*> fuseArgv;
    for (std::string& a : arguments)
        fuseArgv.push_back(a.data());
    return fuse_main(static_cast<int>(fuseArgv.size()), fuseArgv.data(), &operations, nullptr);
}
