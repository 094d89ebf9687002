// The release of a model's physics objects, over a real Bullet world whose
// every object counts how often its destructor ran.

#include "ZqLib.h"

#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <map>
#include <string>

namespace
{

std::map<std::string, int> Destroyed;
int Created;

// A Bullet class that notes its destruction under a name.
template <typename Base> struct Counted : Base
{
	std::string Name;

	template <typename... Args> Counted(const std::string &name, Args &&...args)
		: Base(std::forward<Args>(args)...), Name(name)
	{
		Created++;
	}
	~Counted() override
	{
		Destroyed[Name]++;
	}
};

struct CountedFilter : btOverlapFilterCallback
{
	~CountedFilter() override
	{
		Destroyed["filter"]++;
	}
	bool needBroadphaseCollision(btBroadphaseProxy *a, btBroadphaseProxy *b) const override
	{
		return (a->m_collisionFilterGroup & b->m_collisionFilterMask) != 0;
	}
};

// A model base with that many rigid-body and joint entries.
ModelBaseRecord PhysicsBase(int32_t bodies, int32_t joints)
{
	ModelBaseRecord base = {};
	base.RigidBodyCount = bodies;
	base.JointCount = joints;
	return base;
}

// A model with a world of two dynamic bodies joined by a constraint, one
// body whose entry is flagged, and a static ground that is a plain
// collision object.
struct PhysicsModel
{
	ModelBaseRecord Base = PhysicsBase(3, 2);
	ModelRigidBodyEntry Bodies[3] = {};
	ModelJointEntry Joints[2] = {};
	ModelRecord Model = {};
	btCollisionShape *GroundShape = NULL;

	PhysicsModel()
	{
		Destroyed.clear();
		Created = 0;
		Model.Base = &Base;
		Model.RigidBodies = Bodies;
		Model.Joints = Joints;
		ModelPhysicsWorldRecord &w = Model.PhysicsWorld;
		w.CollisionConfiguration = new Counted<btDefaultCollisionConfiguration>("configuration");
		w.Dispatcher = new Counted<btCollisionDispatcher>("dispatcher", w.CollisionConfiguration);
		w.Broadphase = new Counted<btDbvtBroadphase>("broadphase");
		w.Solver = new Counted<btSequentialImpulseConstraintSolver>("solver");
		btDiscreteDynamicsWorld *world = new Counted<btDiscreteDynamicsWorld>("world", w.Dispatcher, w.Broadphase,
			w.Solver, w.CollisionConfiguration);
		w.DynamicsWorld = world;
		w.PairFilter = new CountedFilter;
		Created++;
		world->getPairCache()->setOverlapFilterCallback(w.PairFilter);

		for (int i = 0; i < 3; i++)
		{
			std::string n = std::to_string(i);
			btTransform at(btQuaternion::getIdentity(), btVector3(0, 2.0f + i * 1.5f, 0));
			btCollisionShape *shape = new Counted<btSphereShape>("shape" + n, 0.5f);
			btMotionState *motion = new Counted<btDefaultMotionState>("motion" + n, at);
			btVector3 inertia(0, 0, 0);
			shape->calculateLocalInertia(1.0f, inertia);
			btRigidBody *body = new Counted<btRigidBody>("body" + n, 1.0f, motion, shape, inertia);
			world->addRigidBody(body);
			Bodies[i] = {i == 2 ? 1 : 0, shape, body, motion};
		}
		btTypedConstraint *joint = new Counted<btPoint2PointConstraint>("joint", *Bodies[0].Body, *Bodies[1].Body,
			btVector3(0, 0.75f, 0), btVector3(0, -0.75f, 0));
		world->addConstraint(joint);
		Joints[0] = {0, joint};
		Joints[1] = {1, joint};

		GroundShape = new btStaticPlaneShape(btVector3(0, 1, 0), 0);
		btCollisionObject *ground = new Counted<btCollisionObject>("ground");
		ground->setCollisionShape(GroundShape);
		world->addCollisionObject(ground);

		for (int step = 0; step < 30; step++)
			world->stepSimulation(1.0f / 60);
	}
	~PhysicsModel()
	{
		delete GroundShape;
	}
};

} // namespace

TEST(PhysicsRelease, EveryObjectDestroyedOnce)
{
	PhysicsModel m;
	btCollisionShape *keptShape = m.Bodies[2].Shape;
	btRigidBody *keptBody = m.Bodies[2].Body;
	btTypedConstraint *keptLink = m.Joints[1].Link;
	EXPECT_EQ(ZM1_ReleasePhysics(&m.Model), 0);

	// Everything but the flagged entry's shape, each exactly once.
	EXPECT_EQ((int)Destroyed.size(), Created - 1);
	for (auto &d : Destroyed)
		EXPECT_EQ(d.second, 1) << d.first;
	EXPECT_EQ(Destroyed.count("shape2"), 0u);
	for (const char *name : {"body2", "motion2", "joint", "ground", "filter", "world", "solver", "broadphase",
			 "dispatcher", "configuration"})
		EXPECT_EQ(Destroyed.count(name), 1u) << name;

	const ModelPhysicsWorldRecord &w = m.Model.PhysicsWorld;
	EXPECT_TRUE(w.CollisionConfiguration == NULL && w.Dispatcher == NULL && w.Broadphase == NULL &&
		w.Solver == NULL && w.DynamicsWorld == NULL && w.PairFilter == NULL);
	for (int i = 0; i < 2; i++)
		EXPECT_TRUE(m.Bodies[i].Shape == NULL && m.Bodies[i].Body == NULL && m.Bodies[i].MotionState == NULL);
	// A flagged entry keeps its pointers (its shape is still the caller's).
	EXPECT_EQ(m.Bodies[2].Shape, keptShape);
	EXPECT_EQ(m.Bodies[2].Body, keptBody);
	EXPECT_EQ(m.Joints[0].Link, nullptr);
	EXPECT_EQ(m.Joints[1].Link, keptLink);

	// A second release finds no world and destroys nothing again.
	EXPECT_EQ(ZM1_ReleasePhysics(&m.Model), 0);
	EXPECT_EQ(ZM1_ReleasePhysicsWorld(&m.Model.PhysicsWorld), -1);
	for (auto &d : Destroyed)
		EXPECT_EQ(d.second, 1) << d.first;
	delete keptShape;
}

TEST(PhysicsRelease, ModelWithoutWorld)
{
	// The entries are still released; the world release reports -1.
	ModelBaseRecord base = PhysicsBase(2, 1);
	Destroyed.clear();
	ModelRigidBodyEntry bodies[2] = {{0, new Counted<btSphereShape>("a", 1.0f), NULL, NULL},
		{0, NULL, NULL, NULL}};
	ModelJointEntry joints[1] = {{0, (btTypedConstraint *)&base}};
	ModelRecord model = {};
	model.Base = &base;
	model.RigidBodies = bodies;
	model.Joints = joints;
	EXPECT_EQ(ZM1_ReleasePhysicsWorld(&model.PhysicsWorld), -1);
	EXPECT_EQ(ZM1_ReleasePhysics(&model), 0);
	EXPECT_EQ(Destroyed["a"], 1);
	EXPECT_EQ(bodies[0].Shape, nullptr);
	EXPECT_EQ(joints[0].Link, nullptr);
}
