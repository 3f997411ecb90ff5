// quorix: classifies query sequences with a model written by quorix_train.
#include "Fatal.h"
#include "TextIO.h"

int main(int argc, char** argv) {
  return quorix::runMain(argc, argv, [](const std::vector<std::string>&) {
    quorix::out().write("quorix - assign sequences to OTUs with a trained model\n");
    return 0;
  });
}
