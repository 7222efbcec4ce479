// Runs a fuzz target's entry on files and folders of files, without
// libFuzzer: the seed corpus and the regression fixtures as an ordinary
// test, under any compiler.  A fault shows as the sanitizers' report or a
// crash of this program; the last "replay:" line on standard output names
// the input that caused it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#define QUV_TEST_UTIL_PLAIN // the helpers that need no GoogleTest
#include "../lib/test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

void collect(const std::string &path, std::vector<std::string> *files)
{
    struct stat st;
    if (stat(path.c_str(), &st))
        return;
    if (!S_ISDIR(st.st_mode)) {
        files->push_back(path);
        return;
    }
    std::vector<std::string> inside;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                inside.push_back(path + "/" + e->d_name);
        closedir(d);
    }
    std::sort(inside.begin(), inside.end());
    for (const std::string &p : inside)
        collect(p, files);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        struct stat st;
        if (stat(argv[i], &st)) {
            fprintf(stderr, "replay: no such file or folder %s\n", argv[i]);
            return 2;
        }
        collect(argv[i], &files);
    }
    if (files.empty()) {
        fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    for (const std::string &f : files) {
        bool opened;
        const std::string data = file_contents(f, &opened);
        if (!opened) {
            fprintf(stderr, "replay: cannot read %s\n", f.c_str());
            return 2;
        }
        printf("replay: %s (%zu bytes)\n", f.c_str(), data.size());
        fflush(stdout);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    }
    printf("replay: %zu inputs, no fault\n", files.size());
    return 0;
}
