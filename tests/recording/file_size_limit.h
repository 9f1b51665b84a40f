#pragma once
// A disk that fills up, for one scope of a test: the process may write no file beyond
// `bytes` (RLIMIT_FSIZE), and a write past it fails with EFBIG instead of ending the process
// (SIGXFSZ ignored). Both are restored when the scope ends. POSIX only.

#include <sys/resource.h>

#include <csignal>

namespace vexmira::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &_old);
        _oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = _old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &_old);
        std::signal(SIGXFSZ, _oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit _old{};
    void (*_oldHandler)(int) = SIG_DFL;
};

} // namespace vexmira::test
