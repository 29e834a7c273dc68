#pragma once
// The program's help: one HTML file beside the program with a section per topic number,
// shown in a window of its own and scrolled to the topic asked for.
#include <QString>
#include <QWidget>
#include <cstdint>

class QTextBrowser;

class CHelpWindow : public QWidget {
  Q_OBJECT

 public:
  explicit CHelpWindow(const QString& file, QWidget* parent = nullptr);

  // The help file of the running program: its file name with the extension ".html".
  static QString DefaultFile();
  // The anchor of a topic's section ("topic-98307"); topic 0 is the contents.
  static QString Anchor(uint32_t topic);

  // Shows the window at the topic; false when the file cannot be read or has no such
  // section (the contents are shown then).
  bool ShowTopic(uint32_t topic);
  QTextBrowser* Browser() const { return browser_; }
  const QString& File() const { return file_; }
  // The topic last asked for.
  uint32_t Topic() const { return topic_; }

 private:
  QString file_;
  QTextBrowser* browser_ = nullptr;
  QString text_;
  uint32_t topic_ = 0;
  bool loaded_ = false;
};
