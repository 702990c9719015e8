// CSS in style attributes: the value is HTML, so its character references
// stand for the stylesheet's characters, while a <style> element's text is
// taken as it stands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../log/log_capture.h"
#include "../support/test_files.h"
#include "html/html_url.h"

namespace {

class StyleAttributeLinks : public OptionsGuard {
protected:
  // "URL @position+length" for each link of HTML, and the text the
  // position and length cover.
  std::vector<std::string> links(const std::string &html) {
    std::string name = dir_.file("page.html");
    write_file(name, html);
    std::optional<urlpos_list> got = get_urls_html(name.c_str(), "http://h/d/p.html", nullptr, nullptr);
    std::vector<std::string> out;
    if (got)
      for (const auto &l : *got)
        out.push_back(l->url->url + " @" + std::to_string(l->position) + "+" + std::to_string(l->length) + " [" +
                      html.substr(size_t(l->position), size_t(l->length)) + "]");
    return out;
  }
  temp_dir dir_;
};

TEST_F(StyleAttributeLinks, QuoteReferencesAroundTheUrlAreQuotesAndOthersAreDecoded) {
  struct Case {
    const char *what, *html;
    std::vector<std::string> want;
  } cases[] = {
      {"named quotes", "<p style=\"background:url(&quot;i.png&quot;)\">", {"http://h/d/i.png @31+5 [i.png]"}},
      {"numeric quotes and blanks", "<p style='b:url( &#34;i.png&#x22; )'>", {"http://h/d/i.png @22+5 [i.png]"}},
      {"apostrophes", "<p style=\"b:url(&#39;a b.png&apos;)\">", {}}, // a blank: no URI token at all
      {"apostrophes", "<p style=\"b:url(&#39;ab.png&apos;)\">", {"http://h/d/ab.png @21+6 [ab.png]"}},
      {"unlike quotes stay in the URL", "<p style=\"b:url(&quot;i.png&#39;)\">",
       {"http://h/d/\"i.png' @16+16 [&quot;i.png&#39;]"}},
      {"an ampersand written as a reference", "<p style=\"b:url(i.png?a=1&amp;b=2)\">",
       {"http://h/d/i.png?a=1&b=2 @16+17 [i.png?a=1&amp;b=2]"}},
      {"plain quotes as before", "<p style='b:url(\"i.png\")'>", {"http://h/d/i.png @17+5 [i.png]"}},
      {"empty between quote references", "<p style=\"b:url(&quot;&quot;)\">", {"http://h/d/p.html @22+0 []"}},
      {"a style element is not HTML-decoded", "<style>a{b:url(i.png?a=1&amp;b=2)}</style>",
       {"http://h/d/i.png?a=1&amp;b=2 @15+17 [i.png?a=1&amp;b=2]"}},
  };
  for (const Case &c : cases) EXPECT_EQ(links(c.html), c.want) << c.what;
}

} // namespace
