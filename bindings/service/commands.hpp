// The catalogue of AppCmds's commands, in the interface's order, from which the clients and the
// service wrappers are made: X0(Command) for a command without an argument; X1(Command, Argument,
// argument, Bound) for one whose argument has the native type Argument and the name argument,
// Bound being the most items that a list argument holds (0 for any other argument).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "dovra/types.hpp"

#define APPCMDS_COMMANDS(X0, X1)                                                \
    X0(Recover)                                                                 \
    X0(DevNames)                                                                \
    X0(DevInfo)                                                                 \
    X1(DevStatus, std::vector<std::string>, devices, 100)                       \
    X1(DevConfig, std::string, device, 0)                                       \
    X0(Config)                                                                  \
    X0(GetConfig)                                                               \
    X1(Setup, std::vector<std::shared_ptr<dovra::SetupElem>>, payload, 100)     \
    X1(Simulate, std::vector<std::string>, devices, 100)                        \
    X1(StopSim, std::vector<std::string>, devices, 100)                         \
    X1(Ignore, std::vector<std::string>, devices, 100)                          \
    X1(StopIgn, std::vector<std::string>, devices, 100)                         \
    X1(HwInit, std::vector<std::string>, devices, 100)                          \
    X1(HwEnable, std::vector<std::string>, devices, 100)                        \
    X1(HwDisable, std::vector<std::string>, devices, 100)                       \
    X1(HwReset, std::vector<std::string>, devices, 100)                         \
    X1(Open, std::string, device, 0)                                            \
    X1(Close, std::string, device, 0)                                           \
    X1(SwitchOn, std::shared_ptr<dovra::SwitchOnParams>, params, 0)             \
    X1(SwitchOff, std::string, device, 0)                                       \
    X1(MoveAbs, std::shared_ptr<dovra::MoveAbsParams>, params, 0)               \
    X1(MoveByName, std::shared_ptr<dovra::MoveByNameParams>, params, 0)         \
    X1(StartTrack, std::shared_ptr<dovra::StartTrackParams>, params, 0)         \
    X1(StopTrack, std::string, device, 0)                                       \
    X1(TrackOffset, std::shared_ptr<dovra::TrackOffsetParams>, params, 0)       \
    X1(SetTipTilt, std::shared_ptr<dovra::SetTipTiltParams>, params, 0)         \
    X1(SetCustom, std::shared_ptr<dovra::SetCustomParams>, params, 0)
