#pragma once
// Prometheus's text exposition format (version 0.0.4): metric families with
// their HELP and TYPE lines, samples with escaped label values, numbers in
// the C locale.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace exporter::expo {

inline constexpr const char *kContentType = "text/plain; version=0.0.4; charset=utf-8";

using Labels = std::vector<std::pair<std::string, std::string>>;

class Writer {
  public:
    // Starts a family; its samples follow. `type` is gauge, counter or untyped.
    void family(std::string_view name, std::string_view type, std::string_view help);
    void sample(std::string_view name, const Labels &labels, double value);
    void sample(std::string_view name, double value) { sample(name, {}, value); }
    // A family of one sample.
    void gauge(std::string_view name, std::string_view help, double value,
               const Labels &labels = {});

    const std::string &text() const { return m_text; }

  private:
    std::string m_text;
};

// A label value as the format quotes it: backslash, double quote and line
// feed escaped; bytes that are no UTF-8 replaced, so the scrape stays valid.
std::string labelValue(std::string_view utf8);
// The shortest text that reads back as the same double; NaN, +Inf, -Inf.
std::string number(double value);

} // namespace exporter::expo
