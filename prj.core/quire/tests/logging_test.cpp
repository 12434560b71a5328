// Logging set-up from the property file in the configuration folder.
#include "logging.h"

#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "quire.h"
#include "utilities.h"

namespace {

// A file that cannot be opened gives an empty text, so the searches below fail and print what was
// read.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Run by ConfiguredFromPropertyFile inside a copy of this program placed in a
// folder of its own, whose "../config/" holds a property file.
TEST(LoggingChild, DISABLED_LogsThroughTheConfiguredAppender) {
  // The library is not initialized in this process, so this call reports that it is already
  // terminated; the quire.api logger writes the ENTER and DEBUG lines that the parent test looks
  // for.
  ASSERT_EQ(0, QuireTerminate());
  log4cplus::Logger logger;
  // The property file is found through "../config/" beside the copied program, so the root logger
  // gets the FILE appender.
  ConfigureLogger(logger, "quire.processor");
  EXPECT_FALSE(log4cplus::Logger::getRoot().getAllAppenders().empty());
  // WARN passes the root's WARN threshold; a lower level would not reach the file.
  logger.log(log4cplus::WARN_LOG_LEVEL, "processor line");
}

// Only quire.api is raised to TRACE, so the parent can see that one logger's TRACE and DEBUG lines
// pass while the root stays at WARN.
TEST(Logging, ConfiguredFromPropertyFile) {
  char pattern[] = "/tmp/quire_loggingXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string root = pattern;
  const std::string bin = root + "/bin", config = root + "/config", log = root + "/quire.log";
  ASSERT_EQ(0, mkdir(bin.c_str(), 0700));
  ASSERT_EQ(0, mkdir(config.c_str(), 0700));
  {
    std::ofstream properties(config + "/quire.logger.properties");
    properties << "log4cplus.rootLogger=WARN, FILE\n"
               << "log4cplus.logger.quire.api=TRACE\n"
               << "log4cplus.appender.FILE=log4cplus::FileAppender\n"
               << "log4cplus.appender.FILE.File=" << log << "\n"
               << "log4cplus.appender.FILE.layout=log4cplus::PatternLayout\n"
               << "log4cplus.appender.FILE.layout.ConversionPattern=%p %c %m%n\n";
  }
  // The copy runs from root/bin, so its "../config/" is the folder just written.
  const std::string self = GetModuleDirectory() + "quire_objects_tests";
  const std::string copy = bin + "/quire_objects_tests";
  ASSERT_EQ(0, std::system(("cp '" + self + "' '" + copy + "'").c_str()));
  // The child test carries the DISABLED_ prefix so that ordinary runs skip it; this flag and the
  // filter run it alone.
  int status =
      std::system(("'" + copy +
                   "' --gtest_also_run_disabled_tests"
                   " --gtest_filter=LoggingChild.DISABLED_LogsThroughTheConfiguredAppender > /dev/null")
                      .c_str());
  // A nonzero status means one of the child's own expectations failed.
  EXPECT_EQ(0, status);
  const std::string written = ReadFile(log);
  // With the pattern "%p %c %m%n", each line reads level, logger name and message.
  EXPECT_NE(std::string::npos, written.find("TRACE quire.api ENTER: QuireTerminate\n")) << written;
  EXPECT_NE(std::string::npos, written.find("DEBUG quire.api The library is already terminated\n"))
      << written;
  EXPECT_NE(std::string::npos, written.find("WARN quire.processor processor line\n")) << written;
  // The files go first, since rmdir removes only empty folders; an earlier ASSERT failure returns
  // before this and leaves the folder behind.
  std::remove(copy.c_str());
  std::remove(log.c_str());
  std::remove((config + "/quire.logger.properties").c_str());
  rmdir(config.c_str());
  rmdir(bin.c_str());
  rmdir(root.c_str());
}

// Configuration happens once per process, so any appender present already means that the case
// without a property file cannot be observed.
TEST(Logging, WithoutPropertyFileTheRootGetsANullAppender) {
  if (!log4cplus::Logger::getRoot().getAllAppenders().empty() ||
      !log4cplus::Logger::getInstance("quire.imgaccess").getAllAppenders().empty()) {
    GTEST_SKIP() << "logging was configured earlier in this process";
  }
  log4cplus::Logger logger;
  ConfigureLogger(logger, "quire.imgaccess");
  EXPECT_EQ("quire.imgaccess", logger.getName());
  auto appenders = log4cplus::Logger::getRoot().getAllAppenders();
  // With no property file found, configuration leaves exactly one appender on the root.
  ASSERT_EQ(1u, appenders.size());
  // A second use configures nothing more.
  ConfigureLogger(logger, "quire.api");
  EXPECT_EQ(1u, log4cplus::Logger::getRoot().getAllAppenders().size());
}

}  // namespace
