/*
 * Presents a partition map to assistive technology as a list whose items are the map's areas. Qt
 * calls the factory for a widget, which gets a list interface; that one makes item interfaces on
 * demand and keeps their ids in index order. Items hold just an index and a parent pointer, and
 * read name, place and selection from the map at each call. Install has to run before Qt can reach
 * the factory.
 */
#include "ui/map_accessible.h"

#include <QAccessible>

#include "ui/partition_map.h"

namespace {

// One area of a map; it asks the map for everything, so it is never out of date. An index
// past the map's areas (after a layout with fewer) is no longer valid.
class CMapAreaAccessible : public QAccessibleInterface {
 public:
  CMapAreaAccessible(CMapAccessible* parent, int index) : parent_(parent), index_(index) {}

  // The parent is tested first because Map() is null once the widget is gone. With 3 areas left,
  // the item of index 3 turns invalid, and valid again if a fourth area returns.
  bool isValid() const override { return parent_->isValid() && index_ < parent_->Map()->AreaCount(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return parent_->window(); }
  QAccessibleInterface* parent() const override { return parent_; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    if (t == QAccessible::Name) return parent_->Map()->AreaName(index_);
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const CPartitionMap* map = parent_->Map();
    const QRect r = map->AreaRect(index_);
    return QRect(map->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    const CPartitionMap* map = parent_->Map();
    s.selectable = map->AreasSelectable();
    s.focusable = s.selectable;
    s.selected = map->SelectedArea() == index_;
    s.focused = s.selected && map->SelectionHasFocus();
    return s;
  }

 private:
  CMapAccessible* parent_;
  int index_;
};

// Qt tries a widget's class name and then its base classes' names, so null here passes the widget
// on to other factories.
QAccessibleInterface* Factory(const QString& className, QObject* object) {
  if (className == QLatin1String("CPartitionMap") && object && object->isWidgetType())
    return new CMapAccessible(static_cast<CPartitionMap*>(object));
  return nullptr;
}

}  // namespace

CMapAccessible::CMapAccessible(CPartitionMap* map) : QAccessibleWidget(map, QAccessible::List) {}

CMapAccessible::~CMapAccessible() {
  // Items point back to this object without owning it, so they must go with it. Qt's registry owns
  // them, hence deletion by id.
  for (QAccessible::Id id : children_) QAccessible::deleteAccessibleInterface(id);
}

CPartitionMap* CMapAccessible::Map() const { return static_cast<CPartitionMap*>(widget()); }

int CMapAccessible::childCount() const { return Map()->AreaCount(); }

QAccessibleInterface* CMapAccessible::child(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  // Fills every gap up to the index, so that position i in the list stays area i: asking for 2
  // first also registers 0 and 1.
  while (children_.size() <= index)
    children_.append(QAccessible::registerAccessibleInterface(
        new CMapAreaAccessible(const_cast<CMapAccessible*>(this), static_cast<int>(children_.size()))));
  return QAccessible::accessibleInterface(children_[index]);
}

int CMapAccessible::indexOfChild(const QAccessibleInterface* child) const {
  // Both bounds matter: items may not have been made yet, or may be left over from a layout with
  // more areas.
  for (int i = 0; i < children_.size() && i < childCount(); ++i)
    if (QAccessible::accessibleInterface(children_[i]) == child) return i;
  return -1;
}

QAccessibleInterface* CMapAccessible::childAt(int x, int y) const {
  const QPoint local = Map()->mapFromGlobal(QPoint(x, y));
  // Takes screen coordinates; where areas overlap, the lowest index wins.
  for (int i = 0; i < childCount(); ++i)
    if (Map()->AreaRect(i).contains(local)) return child(i);
  return nullptr;
}

void CMapAccessible::Install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(Factory);
}
