// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// What the command's tests share: running the built nerivo as a child process, a scratch folder
// per test, and reading and writing pictures exactly as they are stored.

#include <OpenImageIO/typedesc.h>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace clitest {

struct RunResult {
    int exitCode = -1; ///< the child's exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

/// Limits the child lives under, as a user's shell or a full disk would impose them.
struct RunLimits {
    /// RLIMIT_FSIZE in bytes (0: none), with SIGXFSZ ignored, so that a write past it fails with
    /// EFBIG the way a write to a full file system fails with ENOSPC.
    unsigned long fileSize = 0;
    /// Run as the unprivileged user "nobody" when the tests run as root, so that permissions
    /// apply.
    bool unprivileged = false;
};

/// Runs the nerivo binary with args (argv[1...]) and waits for it. OFX_PLUGIN_PATH is set to
/// pluginPath in the child (empty: an empty folder of the scratch area), so that nothing
/// installed on the machine takes part.
RunResult runNerivo(const std::vector<std::string>& args, const std::string& pluginPath = "",
    const RunLimits& limits = {});

/// The run failed with exactly one line, the command's error line, holding words.
void expectOneErrorLine(const RunResult& r, const std::string& words);

/// A nerivo started and not yet waited for; its output is discarded. One left running (a failed
/// assertion) is killed and reaped on destruction.
struct Child {
    int pid = -1;
    /// Sends signal and waits; the child's status as waitpid gives it.
    int signalAndWait(int signal);
    ~Child() { signalAndWait(SIGKILL); }
};
Child startNerivo(const std::vector<std::string>& args);

/// A picture as its file stores it: no alpha association or de-association on the way in.
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;
    OIIO::TypeDesc format; ///< the file's own data type
    std::vector<float> pixels; ///< top row first, channels interleaved, integers scaled to 0..1

    const float* at(int x, int y) const
    {
        return pixels.data() + (static_cast<std::size_t>(y) * width + x) * channels;
    }
};

Picture readPicture(const std::string& path);

/// Writes RGBA floats (top row first) as type. straightAlpha stores them unassociated (for PNG
/// and TIFF), otherwise as associated alpha, the way EXR and a default TIFF do.
void writePicture(const std::string& path, int width, int height, const float* rgba,
    OIIO::TypeDesc type, bool straightAlpha);

/// The picture with its colour multiplied by its alpha: how a file that stores straight alpha
/// compares fairly, since dividing by a small alpha on write magnifies any difference in it.
Picture premultiplied(Picture picture);

/// Largest absolute difference over all samples; +infinity when the shapes differ.
double maxDifference(const Picture& a, const Picture& b);

/// The sample frame's pixels (straight alpha) and the same premultiplied.
std::vector<float> samplePixels(int width, int height, bool premultiplied);

/// Every file name in folder, sorted.
std::vector<std::string> listFolder(const std::filesystem::path& folder);

/// A fresh folder per test, removed afterwards.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return (_dir / name).string(); }
    const std::filesystem::path& dir() const { return _dir; }

private:
    std::filesystem::path _dir;
};

} // namespace clitest
