// The validator of the model tree's contract (model_tree.h): every record of a kind that may
// stand where it stands, with the keys its kind holds, in their order, each holding what the
// contract says, and no record twice. The tests run it over the front end's tree of every
// model they have, so that a change to the front end or to the contract cannot leave the
// two apart unnoticed.
#pragma once

#include <string>
#include <vector>

#include "host/value.h"

namespace zolmo::tree {

// The faults of `tree` against the contract, each "<where>: <what>" with the path of keys
// and positions to the record ("constraints[2].left: binop without 'right'"); none for a
// tree as the front end must make it.
std::vector<std::string> contract_faults(const host::Value& tree);

}  // namespace zolmo::tree
