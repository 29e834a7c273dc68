#include "ui/help_window.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

CHelpWindow::CHelpWindow(const QString& file, QWidget* parent) : QWidget(parent, Qt::Window), file_(file) {
  setObjectName(QStringLiteral("HelpWindow"));
  setWindowTitle(QStringLiteral("KELVORAN Help"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  browser_ = new QTextBrowser(this);
  browser_->setOpenLinks(true);
  browser_->setOpenExternalLinks(false);
  layout->addWidget(browser_);
  resize(560, 480);
}

QString CHelpWindow::DefaultFile() {
  const QFileInfo program(QCoreApplication::applicationFilePath());
  return program.absolutePath() + QStringLiteral("/") + program.completeBaseName() + QStringLiteral(".html");
}

QString CHelpWindow::Anchor(uint32_t topic) {
  return topic == 0 ? QStringLiteral("contents") : QStringLiteral("topic-%1").arg(topic);
}

bool CHelpWindow::ShowTopic(uint32_t topic) {
  topic_ = topic;
  if (!loaded_) {
    if (!QFileInfo::exists(file_)) {
      browser_->setPlainText(QStringLiteral("The help file %1 is missing.").arg(file_));
      show();
      raise();
      return false;
    }
    QFile in(file_);
    if (in.open(QIODevice::ReadOnly)) text_ = QString::fromUtf8(in.readAll());
    browser_->setSource(QUrl::fromLocalFile(file_));
    loaded_ = true;
  }
  show();
  raise();
  activateWindow();
  const QString anchor = Anchor(topic);
  // QTextBrowser tells nothing when an anchor is missing: look for it in the file.
  const bool found = text_.contains(QStringLiteral("name=\"%1\"").arg(anchor));
  if (found && topic != 0)
    browser_->scrollToAnchor(anchor);
  else
    browser_->verticalScrollBar()->setValue(0);  // the contents open the file
  return found || topic == 0;
}
