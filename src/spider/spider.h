// The spider's list of broken links: every URL that answered with an error
// during a --spider run, reported once at the end, in the order first met.
// The list is process-wide, lives for the whole run and takes its own lock,
// so transfers running at once may report to it.
#pragma once

// Remembers a URL that does not exist (robots.txt files are not counted).
void nonexisting_url(const char *url);
// "Found no broken links." or the count and every broken URL.
void print_broken_links();
