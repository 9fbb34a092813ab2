/*
 * Gives the dice, hop, climb, slide and idle-pawn steps empty bodies that discard their arguments,
 * so calling one changes no world state or turn phase.
 */
#include "VellamoorCore/World/VellamoorWorld.hpp"

void VellamoorWorld::stepRigidBodyDice(float dt) { (void)dt; }
void VellamoorWorld::stepPawnHopping(float dt, int64_t targetTile) { (void)dt; (void)targetTile; }
void VellamoorWorld::stepLadderClimb(float dt, int64_t ladderIndex, float progress01) { (void)dt; (void)ladderIndex; (void)progress01; }
void VellamoorWorld::stepSerpentSlide(float dt, int64_t serpentIndex, float progress01) { (void)dt; (void)serpentIndex; (void)progress01; }
void VellamoorWorld::syncIdlePawnPositions(float dt) { (void)dt; }
