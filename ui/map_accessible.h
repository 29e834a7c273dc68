#pragma once
// What a screen reader finds in a partition map: the map, and each of its areas as a child
// of its own with its name, place and selection, so that a reader can walk them.
#include <QAccessibleWidget>

class CPartitionMap;

class CMapAccessible : public QAccessibleWidget {
 public:
  explicit CMapAccessible(CPartitionMap* map);
  ~CMapAccessible() override;

  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;

  CPartitionMap* Map() const;

  // Makes maps answer with this interface; once per program.
  static void Install();

 private:
  mutable QList<QAccessible::Id> children_;
};
