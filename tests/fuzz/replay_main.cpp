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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool read_file(const std::string &path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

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
    std::vector<uint8_t> data;
    for (const std::string &f : files) {
        if (!read_file(f, &data)) {
            fprintf(stderr, "replay: cannot read %s\n", f.c_str());
            return 2;
        }
        printf("replay: %s (%zu bytes)\n", f.c_str(), data.size());
        fflush(stdout);
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    printf("replay: %zu inputs, no fault\n", files.size());
    return 0;
}
