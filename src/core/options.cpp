// The process-wide options record and the program-wide state kept beside it.
#include "core/options_write.h"

options options_record;
const options &opt = options_record;

const char *exec_name = "tarva";
const char *program_name = "tarva";
std::string program_argstring;
FILE *output_stream = nullptr;
bool output_stream_regular = false;

std::atomic<wgint> total_downloaded_bytes = 0;
std::atomic<double> total_download_time = 0;
std::atomic<int> numurls = 0;
