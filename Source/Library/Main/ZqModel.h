// ZqModel.h
// ZM1 models.
//
// So far only the module's start and end, which the library's start and
// end call, the deletion of all models, which the graphics end calls, and
// the parts of the model record that the release of a
// model's physics objects reads; models themselves come later.
//
// Ownership of the physics objects (Bullet), so that the release frees each
// of them exactly once:
//   - the physics world owns its constraints, its collision objects (rigid
//     bodies among them) and their motion states; it destroys them itself;
//   - a rigid-body entry owns the collision shape of its body, which the
//     world does not destroy; its body and motion state pointers only point
//     at objects the world owns;
//   - a joint entry's link points at a constraint the world owns.

#ifndef ZQ_MODEL_H
#define ZQ_MODEL_H

#include <stdint.h>

class btBroadphaseInterface;
class btCollisionConfiguration;
class btCollisionDispatcher;
class btCollisionShape;
class btConstraintSolver;
class btDynamicsWorld;
class btMotionState;
class btOverlapFilterCallback;
class btRigidBody;
class btTypedConstraint;

// The shared model base: how many rigid-body and joint entries each model
// made from it has.
struct ModelBaseRecord
{
	int32_t RigidBodyCount;
	int32_t JointCount;
};

struct ModelRigidBodyEntry
{
	int32_t Flags;                   // non-zero: the entry owns nothing to release
	btCollisionShape *Shape;         // owned
	btRigidBody *Body;               // owned by the world
	btMotionState *MotionState;      // owned by the world
};

struct ModelJointEntry
{
	int32_t Flags;                   // non-zero: the link is kept
	btTypedConstraint *Link;         // owned by the world
};

// The physics world of one model, in the order the objects were made.
struct ModelPhysicsWorldRecord
{
	btCollisionConfiguration *CollisionConfiguration;
	btCollisionDispatcher *Dispatcher;
	btBroadphaseInterface *Broadphase;
	btConstraintSolver *Solver;
	btDynamicsWorld *DynamicsWorld;
	btOverlapFilterCallback *PairFilter; // the world's pair filter
};

struct ModelRecord
{
	ModelBaseRecord *Base;
	ModelRigidBodyEntry *RigidBodies; // Base->RigidBodyCount entries
	ModelJointEntry *Joints;          // Base->JointCount entries
	ModelPhysicsWorldRecord PhysicsWorld;
};

// 0; a negative result fails the library's start.
int ZM1_InitializeSystem(void);
int ZM1_TerminateSystem(void);
// Delete every model and every model base.
int ZM1_DeleteAllModels(void);
int ZM1_DeleteAllModelBases(void);
// A model draw held back to be drawn with the next batch: 1 while one
// waits, and the flush that draws it.
int ZM1_IsDeferredDrawPending(void);
int ZM1_FlushDeferredDraw(void);

#endif
