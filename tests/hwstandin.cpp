// Stands in for an ffmpeg that has a working h264_vaapi encoder: it lists
// that encoder, and runs the real ffmpeg with libx264 in its place, the
// device options taken out. A VAAPI encode without a device fails, as the
// real one would. Set by the environment:
//   HALVORA_STANDIN_LOG   a file that gets one line per start: the arguments
//   HALVORA_STANDIN_FAIL  a VAAPI encode whose arguments hold this text fails
//                         (after writing some bytes to its output)
//   HALVORA_STANDIN_NOTRIAL  set: every trial fails (a driver gone)
//   HALVORA_STANDIN_HANG  set: every trial hangs (a driver stuck)

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char *env(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (const char *log = env("HALVORA_STANDIN_LOG")) {
        if (FILE *file = std::fopen(log, "a")) {
            for (const std::string &arg : args)
                std::fprintf(file, "%s ", arg.c_str());
            std::fputc('\n', file);
            std::fclose(file);
        }
    }
    for (const std::string &arg : args) {
        if (arg == "-encoders") {
            std::printf("Encoders:\n V..... = Video\n ------\n"
                        " V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (codec h264)\n"
                        " V....D h264_vaapi           H.264/AVC (VAAPI) (codec h264)\n"
                        " A....D aac                  AAC (Advanced Audio Coding)\n");
            return 0;
        }
    }

    std::vector<std::string> real{"/usr/bin/ffmpeg"};
    bool vaapi = false, device = false, failing = false, trial = false;
    const char *fail = env("HALVORA_STANDIN_FAIL");
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "-vaapi_device" && i + 1 < args.size()) {
            device = true;
            ++i;
            continue;
        }
        if (arg == "-vf" && i + 1 < args.size() && args[i + 1].find("hwupload") != std::string::npos) {
            // A scale before the upload stays.
            const std::string filter = args[i + 1];
            const size_t upload = filter.find("format=nv12,hwupload");
            ++i;
            if (upload != std::string::npos && upload > 0) {
                real.push_back("-vf");
                real.push_back(filter.substr(0, upload - 1));
            }
            continue;
        }
        if (arg == "h264_vaapi") {
            vaapi = true;
            real.push_back("libx264");
            continue;
        }
        if (arg.find("testsrc2") != std::string::npos)
            trial = true;
        if (fail && arg.find(fail) != std::string::npos)
            failing = true;
        real.push_back(arg);
    }
    if (vaapi && !device) {
        std::fprintf(stderr, "[h264_vaapi @ 0x55d0] No VA display found for device.\n");
        return 1;
    }
    if (vaapi && trial && env("HALVORA_STANDIN_HANG")) {
        for (;;)
            pause();
    }
    if (vaapi && trial && env("HALVORA_STANDIN_NOTRIAL")) {
        std::fprintf(stderr, "Failed to initialise VAAPI connection: -1 (unknown libva error).\n");
        return 1;
    }
    if (vaapi && failing && !trial) {
        if (FILE *output = std::fopen(args.back().c_str(), "w")) {
            std::fputs("partial", output);
            std::fclose(output);
        }
        std::fprintf(stderr, "[h264_vaapi @ 0x55d0] Failed to end picture encode issue: 23 (internal encoding error).\n"
                             "Error submitting video frame to the encoder\n");
        return 1;
    }
    std::vector<char *> pointers;
    for (std::string &arg : real)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    std::fprintf(stderr, "cannot run %s: %s\n", pointers[0], std::strerror(errno));
    return 127;
}
