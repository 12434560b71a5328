/*
 * Wraps a two-column QTreeWidget that fills the widget edge to edge. Every property accessor
 * forwards to that tree, so the tree holds all of the browser's state and nothing is cached here.
 */
#include "qttreepropertybrowser.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

QtTreePropertyBrowser::QtTreePropertyBrowser(QWidget* parent) : QWidget(parent), tree(new QTreeWidget(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tree);
  tree->setColumnCount(2);
  tree->setHeaderLabels({tr("Property"), tr("Value")});
  tree->setRootIsDecorated(true);
  // Stretch shares the width evenly between the name and value columns.
  tree->header()->setSectionResizeMode(QHeaderView::Stretch);
}

QtTreePropertyBrowser::~QtTreePropertyBrowser() = default;

bool QtTreePropertyBrowser::rootIsDecorated() const { return tree->rootIsDecorated(); }

void QtTreePropertyBrowser::setRootIsDecorated(bool show) { tree->setRootIsDecorated(show); }

bool QtTreePropertyBrowser::alternatingRowColors() const { return tree->alternatingRowColors(); }

void QtTreePropertyBrowser::setAlternatingRowColors(bool enable) { tree->setAlternatingRowColors(enable); }

// Visibility is the negation of the tree's hidden flag.
bool QtTreePropertyBrowser::isHeaderVisible() const { return !tree->isHeaderHidden(); }

void QtTreePropertyBrowser::setHeaderVisible(bool visible) { tree->setHeaderHidden(!visible); }
