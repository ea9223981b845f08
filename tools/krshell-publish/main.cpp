// krshell-publish FOLDER DATE
//
// Writes FOLDER/configs/shell_file.json, the shell file list that the
// launcher fetches from the download server: every module file below FOLDER
// (except configs/) with its MD5, under DATE (a decimal integer; a later
// list must carry a greater date). Serve FOLDER as the platform folder
// ("<packageDownloadURL>dshell/ORBITA/" for the desktop) from any static
// HTTPS server or CDN.
//
// Exit status: 0 written, 1 refused or failed (nothing written), 2 usage.
#include <iostream>
#include <string>

#include "tools/krshell-publish/Publisher.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: krshell-publish FOLDER DATE\n"
                     "  writes FOLDER/configs/shell_file.json for the module files below FOLDER\n";
        return 2;
    }
    auto date = parsePublishDate(argv[2]);
    if (!date) {
        std::cerr << "krshell-publish: " << date.error() << '\n';
        return 2;
    }
    auto list = publishFolder(argv[1], *date);
    if (!list) {
        std::cerr << "krshell-publish: " << argv[1] << ": " << list.error() << '\n';
        return 1;
    }
    std::cout << list->listFile.string() << ": " << list->fileCount << " files, "
              << list->byteCount << " bytes, date " << *date << '\n';
    return 0;
}
