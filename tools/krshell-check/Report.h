// The checker's findings: one line per problem on the output, as soon as it
// is known, and their count.
//
// A line reads "SUBJECT: FAULT; the launcher CONSEQUENCE", where SUBJECT is
// what was checked ("config", "settings", "version", "query text", "list",
// "file NAME") and FAULT names the URL or file and what is wrong with it.
// Control characters are written escaped ("\n"), so that a line break in a
// URL or a name never splits a problem.
//
// Threads: one thread.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

class Report {
  public:
    explicit Report(std::ostream& out) : out_(out) {}

    // One problem. `consequence` continues "the launcher ...".
    void problem(const std::string& subject, const std::string& fault,
                 const std::string& consequence);

    std::size_t problems() const { return problems_; }

  private:
    std::ostream& out_;
    std::size_t problems_ = 0;
};
