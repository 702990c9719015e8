// The cookie jar at scale: a Netscape cookie file of 100,000 cookies over
// 10,000 domains is loaded, asked for 10,000 Cookie headers and saved, and
// curl loads and saves the same file in the same run.  Prints the time
// ratio tarva / curl for load plus save (below 1 is faster), and the cost
// of one look-up in a jar ten times larger (100,000 domains, the same ten
// cookies a domain) against the cost in the first: near 1 when look-ups do
// not grow with the number of domains (the first figure also carries the
// cache misses of a larger heap; the second, for hosts without cookies,
// walks the table alone).  curl runs once: its jar handling
// takes far longer than tarva's.
//
//   bench_cookie_jar [--cookies N] [--domains D] [--lookups L] [--dir DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/options.h"
#include "http/cookies.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string domain_name(long i) {
  char buf[64];
  snprintf(buf, sizeof buf, "d%ld.shop%ld.test", i, i % 97);
  return buf;
}

void write_jar(const std::string &name, long cookies, long domains) {
  FILE *fp = fopen(name.c_str(), "w");
  if (!fp) {
    perror(name.c_str());
    exit(1);
  }
  fputs("# Netscape HTTP Cookie File\n\n", fp);
  for (long i = 0; i < cookies; ++i) {
    long d = i % domains;
    fprintf(fp, "%s%s\t%s\t/p%ld\tFALSE\t4102444800\tname%ld\tvalue-%ld-abcdefghijklmnop\n",
            i % 2 ? "." : "", domain_name(d).c_str(), i % 2 ? "TRUE" : "FALSE", i % 5, i, i);
  }
  fclose(fp);
}

struct tarva_times {
  double load, lookup, miss, save;
  long found;
};

tarva_times run_tarva(const std::string &in, const std::string &out, long domains, long lookups) {
  tarva_times t{};
  auto jar = cookie_jar_new();
  double t0 = now();
  cookie_jar_load(jar.get(), in.c_str());
  double t1 = now();
  for (long i = 0; i < lookups; ++i) {
    std::string host = "www." + domain_name((i * 7919) % domains);
    auto v = cookie_header(jar.get(), host, 80, "p3/x", false);
    if (v) t.found += static_cast<long>(v->size());
  }
  double t2 = now();
  // Hosts with no cookie: only the table is walked, not the cookies.
  for (long i = 0; i < lookups; ++i) {
    std::string host = "www.n" + std::to_string(i) + ".none.test";
    if (cookie_header(jar.get(), host, 80, "", false)) t.found = -1;
  }
  t.miss = now() - t2;
  t2 = now();
  if (!out.empty()) cookie_jar_save(jar.get(), out.c_str());
  double t3 = now();
  t.load = t1 - t0;
  t.lookup = t2 - t1;
  t.save = t3 - t2;
  cookie_jar_delete(jar);
  return t;
}

double run_curl(const std::string &in, const std::string &out) {
  double t0 = now();
  pid_t pid = fork();
  if (pid == 0) {
    execlp("curl", "curl", "-s", "-o", "/dev/null", "-b", in.c_str(), "-c", out.c_str(),
           "file:///dev/null", static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "curl failed\n");
    exit(1);
  }
  return now() - t0;
}

} // namespace

int main(int argc, char **argv) {
  long cookies = 100000, domains = 10000, lookups = 10000;
  std::string dir = "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--cookies")) cookies = atol(argv[i + 1]);
    else if (!strcmp(argv[i], "--domains")) domains = atol(argv[i + 1]);
    else if (!strcmp(argv[i], "--lookups")) lookups = atol(argv[i + 1]);
    else if (!strcmp(argv[i], "--dir")) dir = argv[i + 1];
  }
  std::string base = dir + "/bench-cookie-jar-" + std::to_string(getpid());
  std::string in = base + ".in", out = base + ".tarva", cout_ = base + ".curl";
  std::string large = base + ".large";
  write_jar(in, cookies, domains);
  // The same number of cookies a domain, ten times the domains.
  write_jar(large, cookies * 10, domains * 10);

  double best_tarva = 1e9, best_lookup = 1e9, best_large = 1e9, miss = 1e9, miss_large = 1e9;
  tarva_times last{};
  for (int round = 0; round < 3; ++round) {
    last = run_tarva(in, out, domains, lookups);
    best_tarva = std::min(best_tarva, last.load + last.save);
    best_lookup = std::min(best_lookup, last.lookup);
    miss = std::min(miss, last.miss);
    tarva_times l = run_tarva(large, "", domains * 10, lookups);
    best_large = std::min(best_large, l.lookup);
    miss_large = std::min(miss_large, l.miss);
  }
  double best_curl = run_curl(in, cout_);
  printf("jar: %ld cookies over %ld domains, %ld look-ups\n", cookies, domains, lookups);
  printf("tarva: load %.3f s, %ld look-ups %.3f s, save %.3f s\n", last.load, lookups,
         last.lookup, last.save);
  printf("curl:  load and save %.3f s (one process)\n", best_curl);
  printf("load+save ratio tarva/curl: %.4f\n", best_tarva / best_curl);
  printf("look-up ratio %ld/%ld domains: %.2f\n", domains * 10, domains,
         best_large / best_lookup);
  printf("look-up ratio %ld/%ld domains, hosts without cookies: %.2f\n", domains * 10,
         domains, miss_large / miss);
  for (const std::string &f : {in, out, cout_, large}) unlink(f.c_str());
  return 0;
}
