#include "ui/qt_user_interface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QShortcut>
#include <QWidget>

#include "app/message_helper.h"

namespace {

struct BUTTON_SET {
  QMessageBox::StandardButton first;
  QMessageBox::StandardButton second;  // NoButton for a box of one button
};

BUTTON_SET ButtonsOf(uint32_t style) {
  switch (style & platform::kMbButtonMask) {
    case platform::kMbOkCancel: return {QMessageBox::Ok, QMessageBox::Cancel};
    case platform::kMbYesNo: return {QMessageBox::Yes, QMessageBox::No};
    case platform::kMbRetryCancel: return {QMessageBox::Retry, QMessageBox::Cancel};
    default: return {QMessageBox::Ok, QMessageBox::NoButton};
  }
}

QMessageBox::Icon IconOf(uint32_t style) {
  switch (style & platform::kMbIconMask) {
    case platform::kMbIconStop: return QMessageBox::Critical;
    case platform::kMbIconQuestion: return QMessageBox::Question;
    case 0x30: return QMessageBox::Warning;  // MB_ICONEXCLAMATION
    case platform::kMbIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

}  // namespace

CQtUserInterface::CQtUserInterface() = default;

CQtUserInterface::~CQtUserInterface() {
  while (waitDepth_ > 0) EndWaitCursor();
}

void CQtUserInterface::RegisterWindow(platform::WindowId id, QWidget* widget) {
  if (id != 0) windows_.insert(id, widget);
}

void CQtUserInterface::UnregisterWindow(platform::WindowId id) { windows_.remove(id); }

QWidget* CQtUserInterface::FindWindow(platform::WindowId id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it.value().data();
}

QString CQtUserInterface::BoxText(std::string_view text) {
  // The program's own texts are ASCII; what they carry of a medium (217) is UTF-8.
  QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

void CQtUserInterface::SetUpBox(QMessageBox& box, uint32_t style) {
  const BUTTON_SET set = ButtonsOf(style);
  QMessageBox::StandardButtons buttons = set.first;
  if (set.second != QMessageBox::NoButton) buttons |= set.second;
  box.setStandardButtons(buttons);
  box.setIcon(IconOf(style));
  const bool second = (style & platform::kMbDefButton2) != 0 && set.second != QMessageBox::NoButton;
  box.setDefaultButton(second ? set.second : set.first);
  // Escape answers as Windows does: Cancel where there is one, OK on a box of one button.
  // A Yes/No box has no Cancel; Escape answers No there, the safe answer.
  box.setEscapeButton(set.second != QMessageBox::NoButton ? set.second : set.first);
}

int CQtUserInterface::AnswerOf(int standardButton, uint32_t style) {
  switch (standardButton) {
    case QMessageBox::Ok: return platform::kIdOk;
    case QMessageBox::Cancel: return platform::kIdCancel;
    case QMessageBox::Retry: return platform::kIdRetry;
    case QMessageBox::Yes: return platform::kIdYes;
    case QMessageBox::No: return platform::kIdNo;
    default: break;
  }
  const BUTTON_SET set = ButtonsOf(style);
  return AnswerOf(set.second != QMessageBox::NoButton ? set.second : set.first, style);
}

int CQtUserInterface::MessageBox(platform::WindowId owner, std::string_view text, std::string_view caption,
                                 uint32_t style) {
  QWidget* parent = FindWindow(owner);
  if (parent) parent = parent->window();
  QMessageBox box(parent);
  box.setWindowTitle(BoxText(caption));
  box.setText(BoxText(text));
  box.setTextFormat(Qt::PlainText);
  SetUpBox(box, style);
  // F1 opens the topic of the question on the screen, as the owner window would.
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), &box);
  QObject::connect(f1, &QShortcut::activated, &box, [this] {
    const int32_t topic = CMessageHelper::CurrentHelpContext();
    ShowHelp(topic > 0 ? static_cast<uint32_t>(topic) : 0);
  });
  // The wait cursor would hide that the box wants an answer.
  const bool waiting = waitDepth_ > 0;
  if (waiting) QApplication::restoreOverrideCursor();
  const int clicked = box.exec();
  if (waiting) QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  QAbstractButton* button = box.clickedButton();
  const int standard = button ? static_cast<int>(box.standardButton(button)) : clicked;
  return AnswerOf(standard, style);
}

void CQtUserInterface::BeginWaitCursor() {
  if (waitDepth_++ == 0) QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void CQtUserInterface::EndWaitCursor() {
  if (waitDepth_ == 0) return;
  if (--waitDepth_ == 0) QApplication::restoreOverrideCursor();
}

void CQtUserInterface::ShowHelp(uint32_t topic) {
  if (help_) help_(topic);
}

bool CQtUserInterface::SetForegroundWindow(platform::WindowId window) {
  if (QWidget* widget = FindWindow(window)) {
    QWidget* top = widget->window();
    if (top->isMinimized()) top->showNormal();
    top->show();
    top->raise();
    top->activateWindow();
    return true;
  }
  return window != 0 && remote_ && remote_(window);
}
